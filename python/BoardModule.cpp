// BoardModule.cpp - vostrel_board._board: DrivenBoard for Python. The
// package's own Python code (vostrel_board/__init__.py) builds the user's
// view on it; this file only translates types and errors.
//
// A run releases the GIL, so boards in threads run in parallel. A board is
// marked busy for its run, and any use of it from another thread meanwhile
// is refused rather than raced: every flip of the mark happens with the GIL
// held.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <variant>

#include "DrivenBoard.h"
#include "OptionValues.h"

namespace py = pybind11;
using namespace vostrel;
using drive::AnalogInput;
using drive::DrivenBoard;

namespace {

class PyBoard {
public:
    PyBoard(const std::string& image, const drive::BoardOptions& options) : board_(image, options) {}

    DrivenBoard& use() {
        if (busy_) throw std::runtime_error("this board is running in another thread");
        return board_;
    }

    template <typename Run>
    const char* run(Run run) {
        DrivenBoard& board = use();
        busy_ = true;
        drive::Stop stop;
        try {
            py::gil_scoped_release release;
            stop = run(board);
        } catch (...) {
            busy_ = false;
            throw;
        }
        busy_ = false;
        return drive::stopName(stop);
    }

private:
    DrivenBoard board_;
    bool busy_ = false;
};

py::bytes bytesOf(std::string_view text) { return py::bytes(text.data(), text.size()); }

template <typename T>
py::object orNone(const std::optional<T>& value) {
    return value ? py::cast(*value) : py::none();
}

}  // namespace

PYBIND11_MODULE(_board, m) {
    m.doc() = "The emulated board, driven in its virtual time (use the vostrel_board package).";
    py::register_exception<emu::ImageError>(m, "ImageError", PyExc_ValueError);
    py::register_exception<drive::EngineError>(m, "EngineError", PyExc_RuntimeError);
    m.attr("CLOCK_HZ") = board::kCoreClockHz;
    m.def("cycles", [](double seconds) {
        if (!(seconds >= 0)) throw std::invalid_argument("a time must be a number of seconds, not negative");
        return emu::secondsToCycles(seconds);
    });

    py::class_<PyBoard>(m, "Board")
        .def(py::init([](const std::string& image, std::string adc0, std::string adc1, std::string gp2,
                         std::string powcon1, std::string uartRx, bool semihosting, bool idleSkip, bool coverage) {
                 return new PyBoard(image, {std::move(adc0), std::move(adc1), std::move(gp2), std::move(powcon1),
                                            std::move(uartRx), semihosting, idleSkip, coverage});
             }),
             py::arg("image"), py::arg("adc0") = "", py::arg("adc1") = "", py::arg("gp2") = "",
             py::arg("powcon1") = "", py::arg("uart_rx") = "", py::arg("semihosting") = true, py::arg("idle_skip") = true,
             py::arg("coverage") = false)
        .def("write_coverage", [](PyBoard& b, const std::string& path,
                                  bool allFiles) { b.use().writeCoverage(path, allFiles); })
        .def("write_profile", [](PyBoard& b, const std::string& path) { b.use().writeProfile(path); })
        .def("set_analog",
             [](PyBoard& b, int adc, std::variant<double, std::string> value) {
                 const AnalogInput input = adc == 0 ? AnalogInput::Adc0 : AnalogInput::Adc1;
                 if (const double* volts = std::get_if<double>(&value)) b.use().setAnalogInput(input, *volts);
                 else b.use().setAnalogInput(input, std::get<std::string>(value));
             })
        .def("set_gp2", [](PyBoard& b, const std::string& spec) { b.use().setGp2(spec); })
        .def("send", [](PyBoard& b, const py::bytes& bytes) { b.use().send(std::string(bytes)); })
        .def("run_for", [](PyBoard& b, double seconds) {
            return b.run([seconds](DrivenBoard& board) { return board.runFor(seconds); });
        })
        .def("run_until", [](PyBoard& b, board::Cycles until, bool returnOnOutput) {
            return b.run([=](DrivenBoard& board) { return board.runUntil(until, returnOnOutput); });
        })
        .def_property_readonly("cycles", [](PyBoard& b) { return b.use().now(); })
        .def_property_readonly("time", [](PyBoard& b) { return b.use().seconds(); })
        .def("register", [](PyBoard& b, const std::string& name) { return b.use().reg(name); })
        .def("register", [](PyBoard& b, uint32_t address) { return b.use().reg(address); })
        .def("memory",
             [](PyBoard& b, uint32_t address, uint32_t size) {
                 const std::vector<uint8_t> bytes = b.use().memory(address, size);
                 return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
             })
        .def_property_readonly("dac", [](PyBoard& b) { return b.use().dac(); })
        .def_property_readonly("stack_high_water", [](PyBoard& b) { return orNone(b.use().stackHighWater()); })
        .def_property_readonly("exit_code", [](PyBoard& b) { return orNone(b.use().exitCode()); })
        .def_property_readonly("fault", [](PyBoard& b) { return orNone(b.use().fault()); })
        .def_property_readonly("warnings", [](PyBoard& b) { return b.use().warnings(); })
        .def("unread", [](PyBoard& b) { return bytesOf(b.use().uart().unread()); })
        .def("consume", [](PyBoard& b, size_t count) { b.use().uart().consume(count); })
        .def("recent", [](PyBoard& b) { return bytesOf(b.use().uart().recent()); })
        .def_property_readonly("uart_total", [](PyBoard& b) { return b.use().uart().total(); })
        .def_property_readonly("uart_dropped", [](PyBoard& b) { return b.use().uart().dropped(); });
}
