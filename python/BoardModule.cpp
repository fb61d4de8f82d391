// BoardModule.cpp - vostrel_board._board: DrivenBoard for Python. The
// package's own Python code (vostrel_board/__init__.py) builds the user's
// view on it; this file only translates types and errors.
//
// A run releases the GIL, so boards in threads run in parallel. A board is
// marked busy for its run, and any use of it from another thread meanwhile
// is refused rather than raced: every flip of the mark happens with the GIL
// held. A run looks at the interpreter's signals every few milliseconds of
// real time, so Ctrl-C raises KeyboardInterrupt however long it was to be.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "BoardSetup.h"
#include "DrivenBoard.h"
#include "OptionValues.h"
#include "SerialRegex.h"

namespace py = pybind11;
using namespace vostrel;
using drive::DrivenBoard;

namespace {

// A thread that takes the GIL while the interpreter exits is ended by an
// unwind that C++ frames cannot all pass; a board's run in such a thread
// (a daemon thread, say) has nobody left to report to, so it waits for
// the process's end instead.
void takeGilBack(PyThreadState* state) {
    while (_Py_IsFinalizing()) std::this_thread::sleep_for(std::chrono::hours(1));
    PyEval_RestoreThread(state);
}

// Asked by a run with the GIL released: every 20 ms of real time it takes
// the GIL back for a moment to run the interpreter's signal handlers.
struct SignalCheck {
    static constexpr std::chrono::milliseconds kEvery{20};
    PyThreadState* state = nullptr;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now() + kEvery;
    bool raised = false;

    bool operator()() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return false;
        next = now + kEvery;
        if (_Py_IsFinalizing()) return true;  // nobody waits for this run any more
        takeGilBack(state);
        raised = PyErr_CheckSignals() != 0;
        state = PyEval_SaveThread();
        return raised;
    }
};

using Regexes = std::vector<std::shared_ptr<const drive::SerialRegex>>;

drive::Watch watchOf(const std::vector<std::string>& literals, const std::string& stopBytes, bool everyByte,
                     bool dac, bool board, const Regexes& regexes) {
    drive::Watch watch;
    for (const std::string& text : literals) watch.output.addLiteral(text);
    for (const auto& regex : regexes) watch.output.addRegex(regex);
    for (char c : stopBytes) watch.output.addStopByte(static_cast<uint8_t>(c));
    if (everyByte) watch.output.stopAtEveryByte();
    watch.dac = dac;
    watch.board = board;
    return watch;
}

class PyBoard {
public:
    PyBoard(const std::string& image, const drive::BoardSetup& options) : board_(image, options) {}

    // Use the reference at once: the check holds only while the caller keeps the GIL, since
    // another thread could start a run after it is let go. pybind11 turns the runtime_error into
    // Python's RuntimeError.
    DrivenBoard& use() {
        if (busy_) throw std::runtime_error("this board is running in another thread");
        return board_;
    }

    template <typename Run>
    const char* run(Run run) {
        DrivenBoard& board = use();
        busy_ = true;
        SignalCheck check;
        drive::Stop stop;
        try {
            // Not pybind11's scoped release: the GIL is taken back the
            // way takeGilBack does.
            check.state = PyEval_SaveThread();
            stop = run(board, [&check] { return check(); });
        } catch (...) {
            takeGilBack(check.state);
            busy_ = false;
            throw;
        }
        takeGilBack(check.state);
        busy_ = false;
        if (check.raised) throw py::error_already_set();  // KeyboardInterrupt, as a rule
        return drive::stopName(stop);
    }

private:
    DrivenBoard board_;
    bool busy_ = false;
};

// pybind11 would decode a returned string as UTF-8 and raise on other data, so UART output goes
// out as bytes. The bytes object holds its own copy and does not depend on the view afterwards.
py::bytes bytesOf(std::string_view text) { return py::bytes(text.data(), text.size()); }

std::string_view viewOf(const py::bytes& bytes) { return {PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()))}; }

// The waits' regular expressions, on RE2 as the board program's are
// (vostrel_board/_linear.py builds re's view on it). A pattern RE2 cannot
// take raises ValueError with its reason.
void defineRegex(py::module_& m) {
    m.attr("REGEX_WINDOW") = drive::OutputWatch::kRegexWindow;
    py::class_<drive::SerialRegex, std::shared_ptr<drive::SerialRegex>>(m, "Regex")
        .def(py::init([](const py::bytes& pattern, bool literal) {
                 return std::make_shared<drive::SerialRegex>(literal ? drive::SerialRegex::literal(viewOf(pattern))
                                                                     : drive::SerialRegex(std::string(viewOf(pattern))));
             }),
             py::arg("pattern"), py::arg("literal") = false)
        .def_property_readonly("groups", &drive::SerialRegex::groupCount)
        .def_property_readonly("groupindex", &drive::SerialRegex::groupNumbers)
        // A list of (start, end) for the match and each group ((-1, -1) for
        // a group that took no part), or None.
        .def("search",
             [](const drive::SerialRegex& regex, const py::bytes& text, size_t pos) -> py::object {
                 const auto spans = regex.search(viewOf(text), pos);
                 if (!spans) return py::none();
                 py::list list;
                 for (const drive::Span& span : *spans) list.append(py::make_tuple(span.start, span.end));
                 return list;
             },
             py::arg("text"), py::arg("pos") = 0)
        .def("ends_at", [](const drive::SerialRegex& regex, const py::bytes& text,
                           size_t from) { return regex.endsAt(viewOf(text), from); });
}

// The Python face of the set-up's table: a row's keyword is its name with
// _ for -, a flag --no-X is the keyword X (False turns it off). A volts
// input takes a float, a level True or False, a register value an int, a
// pair of numbers a tuple, and each the board program's text too.
std::string keywordOf(const drive::SetupOption& option) {
    std::string name = option.name;
    if (option.form == drive::OptionForm::Flag && name.starts_with("no-")) name.erase(0, 3);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

const drive::SetupOption* optionForKeyword(const std::string& keyword) {
    for (const drive::SetupOption& option : drive::setupOptions())
        if (keywordOf(option) == keyword) return &option;
    return nullptr;
}

const char* formExpected(drive::OptionForm form) {
    switch (form) {
    case drive::OptionForm::Flag: return "True or False";
    case drive::OptionForm::Text: return "a string";
    case drive::OptionForm::Volts: return "a voltage (float) or a spec string";
    case drive::OptionForm::Level: return "True, False or a spec string";
    case drive::OptionForm::Number: return "an int or a string";
    case drive::OptionForm::Pair: return "a tuple of two numbers or a string";
    }
    return "a string";
}

void applyKeyword(drive::BoardSetup& setup, const drive::SetupOption& option, py::handle value) {
    using Form = drive::OptionForm;
    const bool isBool = py::isinstance<py::bool_>(value);
    if (option.form == Form::Flag) {
        const int on = PyObject_IsTrue(value.ptr());
        if (on < 0) throw py::error_already_set();
        if (!on) drive::applyOption(setup, option, {});
        return;
    }
    if (py::isinstance<py::str>(value)) return drive::applyOption(setup, option, value.cast<std::string>());
    if (option.form == Form::Volts && !isBool && (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)))
        return drive::applyVolts(setup, option, value.cast<double>());
    if (option.form == Form::Level && isBool) return drive::applyOption(setup, option, value.cast<bool>() ? "high" : "low");
    if (option.form == Form::Number && !isBool && py::isinstance<py::int_>(value))
        return drive::applyOption(setup, option, py::str(value).cast<std::string>());
    if (option.form == Form::Pair && py::isinstance<py::tuple>(value) && py::len(value) == 2) {
        const auto number = [](py::handle n) {
            return !py::isinstance<py::bool_>(n) && (py::isinstance<py::int_>(n) || py::isinstance<py::float_>(n));
        };
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(value);
        if (number(pair[0]) && number(pair[1]))
            return drive::applyOption(setup, option, py::str(pair[0]).cast<std::string>() + ":" +
                                                         py::str(pair[1]).cast<std::string>());
    }
    throw py::type_error(keywordOf(option) + ": " + formExpected(option.form) + ", not " +
                         py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
}

drive::BoardSetup setupOf(const py::kwargs& keywords) {
    drive::BoardSetup setup;
    for (const auto& [key, value] : keywords) {
        const std::string keyword = py::str(key).cast<std::string>();
        const drive::SetupOption* option = optionForKeyword(keyword);
        if (!option) throw py::type_error("Board() got an unexpected keyword argument '" + keyword + "'");
        applyKeyword(setup, *option, value);
    }
    return setup;
}

template <typename T>
py::object orNone(const std::optional<T>& value) {
    // Tests for presence, not truth: a stored exit code of 0 reaches Python as 0, and only an
    // empty optional becomes None.
    return value ? py::cast(*value) : py::none();
}

}  // namespace

PYBIND11_MODULE(_board, m) {
    m.doc() = "The emulated board, driven in its virtual time (use the vostrel_board package).";
    py::register_exception<emu::ImageError>(m, "ImageError", PyExc_ValueError);
    py::register_exception<drive::EngineError>(m, "EngineError", PyExc_RuntimeError);
    m.attr("CLOCK_HZ") = board::kCoreClockHz;
    defineRegex(m);
    m.def("cycles", [](double seconds) {
        if (!(seconds >= 0)) throw std::invalid_argument("a time must be a number of seconds, not negative");
        return emu::secondsToCycles(seconds);
    });

    py::class_<PyBoard>(m, "Board")
        .def(py::init([](const std::string& image, bool coverage, std::string trace, std::optional<uint16_t> gdb,
                         const py::kwargs& keywords) {
                 drive::BoardSetup setup = setupOf(keywords);
                 setup.coverage = coverage;
                 setup.trace = std::move(trace);
                 setup.gdbPort = gdb;
                 return new PyBoard(image, setup);
             }),
             py::arg("image"), py::arg("coverage") = false, py::arg("trace") = "", py::arg("gdb") = py::none())
        .def("wait_for_gdb", [](PyBoard& b) {
            return b.run([](DrivenBoard& board, const auto& interrupted) { return board.waitForGdb(interrupted); });
        })
        .def("close", [](PyBoard& b) { return b.use().close(); })
        .def("write_coverage", [](PyBoard& b, const std::string& path,
                                  bool allFiles) { b.use().writeCoverage(path, allFiles); })
        .def("write_profile", [](PyBoard& b, const std::string& path) { b.use().writeProfile(path); })
        // A live input of the set-up by its keyword (adc0, gp2), from now on.
        .def("set_input",
             [](PyBoard& b, const std::string& keyword, py::handle value) {
                 const drive::SetupOption* option = optionForKeyword(keyword);
                 if (!option || !option->live) throw py::key_error(keyword + " is no input that can change");
                 drive::BoardSetup change;
                 applyKeyword(change, *option, value);
                 b.use().changeInputs(change);
             })
        .def("send", [](PyBoard& b, const py::bytes& bytes) { b.use().send(std::string(bytes)); })
        .def("run_for", [](PyBoard& b, double seconds) {
            return b.run([seconds](DrivenBoard& board, const auto& interrupted) {
                return board.runFor(seconds, interrupted);
            });
        })
        .def("wait",
             [](PyBoard& b, board::Cycles until, const std::vector<py::bytes>& literals, const py::bytes& stopBytes,
                bool everyByte, bool dac, bool boardChanges, const Regexes& regexes) {
                 std::vector<std::string> texts(literals.begin(), literals.end());
                 const drive::Watch watch = watchOf(texts, std::string(stopBytes), everyByte, dac, boardChanges, regexes);
                 return b.run([&](DrivenBoard& board, const auto& interrupted) {
                     return board.runUntil(until, &watch, interrupted);
                 });
             },
             py::arg("until"), py::arg("literals"), py::arg("stop_bytes"), py::arg("every_byte"), py::arg("dac"),
             py::arg("board"), py::arg("regexes") = Regexes{})
        .def_property_readonly("cycles", [](PyBoard& b) { return b.use().now(); })
        .def_property_readonly("time", [](PyBoard& b) { return b.use().seconds(); })
        .def_property_readonly("instructions", [](PyBoard& b) { return b.use().instructions(); })
        .def_property_readonly("instructions_skipped", [](PyBoard& b) { return b.use().skippedInstructions(); })
        .def("register", [](PyBoard& b, const std::string& name) { return b.use().reg(name); })
        .def("register", [](PyBoard& b, uint32_t address) { return b.use().reg(address); })
        .def("memory",
             [](PyBoard& b, uint32_t address, uint32_t size) {
                 const std::vector<uint8_t> bytes = b.use().memory(address, size);
                 return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
             })
        .def("write_memory",
             [](PyBoard& b, uint32_t address, const py::bytes& data) { b.use().writeMemory(address, std::string(data)); })
        .def("set_register", [](PyBoard& b, const std::string& name,
                                uint32_t value) { b.use().setRegister(name, value); })
        .def("symbol", [](PyBoard& b, const std::string& name) { return orNone(b.use().symbol(name)); })
        .def_property_readonly("dac", [](PyBoard& b) { return b.use().dac(); })
        .def("start_dac_record", [](PyBoard& b, size_t limit) { b.use().startDacRecord(limit); })
        .def("dac_record",
             [](PyBoard& b) {
                 py::list points;
                 for (const drive::DacChange& change : b.use().dacRecord())
                     points.append(py::make_tuple(change.seconds, change.volts));
                 return points;
             })
        .def_property_readonly("dac_record_dropped", [](PyBoard& b) { return b.use().dacRecordDropped(); })
        .def_property_readonly("stack_high_water", [](PyBoard& b) { return orNone(b.use().stackHighWater()); })
        .def_property_readonly("exit_code", [](PyBoard& b) { return orNone(b.use().exitCode()); })
        .def_property_readonly("fault", [](PyBoard& b) { return orNone(b.use().fault()); })
        .def_property_readonly("warnings", [](PyBoard& b) { return b.use().warnings(); })
        .def("unread", [](PyBoard& b) { return bytesOf(b.use().uart().unread()); })
        .def("unread_tail",
             [](PyBoard& b, size_t count) {
                 const std::string_view unread = b.use().uart().unread();
                 return bytesOf(unread.substr(unread.size() - std::min(count, unread.size())));
             })
        .def_property_readonly("unread_size", [](PyBoard& b) { return b.use().uart().unread().size(); })
        .def("consume", [](PyBoard& b, size_t count) { b.use().uart().consume(count); })
        .def("recent", [](PyBoard& b) { return bytesOf(b.use().uart().recent()); })
        .def_property_readonly("uart_total", [](PyBoard& b) { return b.use().uart().total(); })
        .def_property_readonly("uart_dropped", [](PyBoard& b) { return b.use().uart().dropped(); })
        .def_property_readonly("uart_overruns", [](PyBoard& b) { return b.use().uartOverruns(); });
}
