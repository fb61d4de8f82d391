// The board's page: the UART terminal, the inputs, the live plot and the
// firmware's state, over one WebSocket to the board program. Everything it
// shows comes from the board; everything it does is a text command (key,
// adc0, adc1, gp2, speed, pause, resume, reset, registers).
'use strict';

(function () {
  const PLOT_SECONDS = 10;
  const KEY_CHUNK = 32; // characters per key message, well inside its limit

  const $ = (id) => document.getElementById(id);

  // Each analogue input's form from the one template: its title, and its
  // elements' ids named after the input.
  for (const form of document.querySelectorAll('form.analog')) {
    form.append(document.getElementById('analog-form').content.cloneNode(true));
    form.querySelector('h3').textContent = form.dataset.title;
    for (const element of form.querySelectorAll('[data-id]')) {
      element.id = form.dataset.input + '-' + element.dataset.id;
      element.removeAttribute('data-id');
    }
  }
  let socket = null;
  let open = false;

  function send(command) {
    if (open) socket.send(command);
  }

  // The terminal: bytes as the UART sends them, keys as typed.
  const terminal = new Terminal({ cols: 84, rows: 18, scrollback: 2000, fontSize: 13, convertEol: false });
  terminal.open($('terminal'));
  terminal.onData((data) => {
    for (let i = 0; i < data.length; i += KEY_CHUNK) send('key ' + data.slice(i, i + KEY_CHUNK));
  });

  // The plot's samples as the board sends them, one column each: seconds,
  // ADC0's input, the demonstration's reading, the DAC output, ADC0CON's
  // gain field, ADC1's input.
  const COLUMN = { seconds: 0, adc0: 1, reading: 2, dac: 3, gain: 4, adc1: 5 };
  const data = [[], [], [], [], [], []];
  const plotElement = $('plot');

  // The inputs and the DAC in volts for any firmware; the reading and the
  // gain field (on an axis of its own) only for the demonstration's.
  const BOARD_SERIES = [
    [COLUMN.adc0, { label: 'ADC0 input (V)', stroke: '#1f77b4', scale: 'V', width: 1.5 }],
    [COLUMN.adc1, { label: 'ADC1 input (V)', stroke: '#ff7f0e', scale: 'V', width: 1 }],
    [COLUMN.dac, { label: 'DAC (V)', stroke: '#2ca02c', scale: 'V', width: 1, dash: [6, 4] }],
  ];
  const DEMONSTRATION_SERIES = [
    [COLUMN.reading, { label: 'reading (V)', stroke: '#d62728', scale: 'V', width: 1.5 }],
    [COLUMN.gain, { label: 'gain field', stroke: '#9467bd', scale: 'gain', width: 1,
      paths: uPlot.paths.stepped({ align: 1 }) }],
  ];
  let plot = null;
  let plotted = null; // the columns drawn, in the plot's order
  let plotsDemonstration = null;

  function makePlot(demonstration) {
    if (plot) plot.destroy();
    plotsDemonstration = demonstration;
    const series = demonstration ? [...BOARD_SERIES, ...DEMONSTRATION_SERIES] : BOARD_SERIES;
    plotted = [COLUMN.seconds, ...series.map(([column]) => column)];
    const axes = [{}, { scale: 'V', label: 'volts' }];
    if (demonstration)
      axes.push({ scale: 'gain', side: 1, label: 'gain', grid: { show: false }, incrs: [1, 2, 5] });
    plot = new uPlot({
      width: Math.max(plotElement.clientWidth, 300),
      height: 280,
      scales: {
        x: { time: false },
        // Volts from at least 0 to the ADC's full scale, wider when a signal goes beyond.
        V: { range: (u, min, max) => [Math.min(min ?? 0, 0) - 0.05, Math.max(max ?? 1.2, 1.2) + 0.05] },
        gain: { range: [0, 15] },
      },
      series: [{ label: 's' }, ...series.map(([, options]) => options)],
      axes,
    }, plotColumns(), plotElement);
  }

  function plotColumns() {
    return plotted.map((column) => data[column]);
  }
  makePlot(false);
  let redraw = false;

  function addSamples(samples) {
    for (const s of samples) for (let i = 0; i < data.length; i++) data[i].push(s[i]);
    if (data[0].length) {
      const from = data[0][data[0].length - 1] - PLOT_SECONDS;
      let drop = 0;
      while (drop < data[0].length && data[0][drop] < from) drop++;
      if (drop) for (const column of data) column.splice(0, drop);
    }
    if (!redraw && samples.length) {
      redraw = true;
      requestAnimationFrame(() => { redraw = false; plot.setData(plotColumns()); });
    }
  }

  function clearRun() {
    terminal.reset();
    for (const column of data) column.length = 0;
    plot.setData(plotColumns());
  }

  function hex(value) {
    return '0x' + (value >>> 0).toString(16).padStart(8, '0');
  }

  // The forms start as the board's inputs are (given on its command line,
  // or by another page), once a connection's first state comes; after that
  // they are the user's to edit.
  let formsFilled = false;
  function fillForms(inputs) {
    for (const form of document.querySelectorAll('form.analog')) {
      const [kind, ...values] = inputs[form.dataset.input].split(':');
      const fields = { sine: ['amplitude', 'frequency', 'offset'], ramp: ['from', 'to', 'seconds'] }[kind];
      if (fields) {
        form.elements.form.value = kind;
        fields.forEach((name, i) => { if (values[i] !== undefined) form.elements[name].value = values[i]; });
      } else if (kind !== 'csv') {
        form.elements.form.value = 'constant';
        form.elements.volts.value = form.elements.knob.value = kind;
      }
      form.elements.form.dispatchEvent(new Event('change'));
    }
    for (const radio of document.querySelectorAll('#gp2-form input[name=gp2]')) radio.checked = radio.value === inputs.gp2;
  }

  function showState(state) {
    if (!formsFilled) {
      formsFilled = true;
      fillForms(state.inputs);
    }
    const status = $('status');
    let word = 'running';
    if (state.ended) word = 'stopped';
    else if (state.paused) word = 'paused';
    status.textContent = word;
    status.className = 'status ' + word;
    $('sim-time').textContent = state.seconds.toFixed(3);
    $('measured').textContent = state.paused || state.ended ? '-' : state.measured.toFixed(2) + 'x';
    $('demonstration').hidden = !state.demonstration;
    if (state.demonstration !== plotsDemonstration) makePlot(state.demonstration);
    $('reading').textContent = state.reading === null ? '-' : state.reading.toFixed(3);
    $('gain').textContent = state.gain === null ? '-' : String(state.gain);
    $('stack').textContent = state.stack === null ? 'unknown' : String(state.stack);
    $('warnings').textContent = state.warningCount === 0 ? 'none' : state.warnings.join('\n');
    $('ended').textContent = state.ended || 'no';
    $('last-line').textContent = state.line;
    $('adc0-now').textContent = state.inputs.adc0;
    $('adc1-now').textContent = state.inputs.adc1;
    const items = state.registers.map(([name, value]) => {
      const item = document.createElement('li');
      const nameText = document.createElement('span');
      const valueText = document.createElement('code');
      nameText.textContent = name;
      valueText.textContent = hex(value);
      item.append(nameText, valueText);
      return item;
    });
    if (!items.length) {
      const item = document.createElement('li');
      item.textContent = 'none yet';
      items.push(item);
    }
    $('registers').replaceChildren(...items);
    $('registers-shown').textContent = state.registersPicked
      ? 'as picked' : 'the firmware has read or written since reset';
  }

  function showNotices(notices) {
    if (notices.length) $('notices').textContent = notices[notices.length - 1];
  }

  function received(message) {
    if (message.reset) clearRun();
    if (message.uartDropped) terminal.write('\r\n[' + message.uartDropped + ' bytes not shown: the page fell behind]\r\n');
    if (message.uart) terminal.write(message.uart);
    addSamples(message.samples);
    showNotices(message.notices);
    if (message.state) showState(message.state);
  }

  function connect() {
    socket = new WebSocket('ws://' + location.host + '/board');
    socket.onopen = () => { open = true; formsFilled = false; };
    socket.onmessage = (event) => received(JSON.parse(event.data));
    socket.onclose = () => {
      open = false;
      const status = $('status');
      status.textContent = 'closed';
      status.className = 'status closed';
    };
  }

  // The inputs, in the board program's own forms.
  function analogSpec(form) {
    const value = (name) => form.elements[name].value.trim();
    switch (form.elements.form.value) {
      case 'sine': return 'sine:' + value('amplitude') + ':' + value('frequency') + ':' + value('offset');
      case 'ramp': return 'ramp:' + value('from') + ':' + value('to') + ':' + value('seconds');
      default: return value('volts');
    }
  }

  for (const form of document.querySelectorAll('form.analog')) {
    const input = form.dataset.input;
    const showForm = () => {
      for (const kind of ['constant', 'sine', 'ramp'])
        form.querySelector('.form-' + kind).hidden = form.elements.form.value !== kind;
    };
    form.elements.form.addEventListener('change', showForm);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      send(input + ' ' + analogSpec(form));
    });
    form.elements.knob.addEventListener('input', () => {
      form.elements.volts.value = form.elements.knob.value;
      send(input + ' ' + form.elements.knob.value);
    });
    form.elements.volts.addEventListener('change', () => {
      form.elements.knob.value = form.elements.volts.value;
    });
    showForm();
  }
  $('gp2-form').addEventListener('submit', (event) => event.preventDefault());
  for (const radio of document.querySelectorAll('#gp2-form input[name=gp2]'))
    radio.addEventListener('change', () => send('gp2 ' + radio.value));

  $('registers-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const names = $('registers-form').elements.names.value.trim();
    send(names ? 'registers ' + names : 'registers');
  });

  $('pause').addEventListener('click', () => send('pause'));
  $('resume').addEventListener('click', () => send('resume'));
  $('reset').addEventListener('click', () => send('reset'));
  $('speed').addEventListener('change', () => send('speed ' + $('speed').value));

  // For a test or a user's own script: the terminal's text, the plot's data.
  window.boardPage = {
    terminalLines() {
      const buffer = terminal.buffer.active;
      const lines = [];
      for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
      return lines;
    },
    // The columns as the board sends them (COLUMN), and the labels drawn.
    plotData() { return data.map((column) => column.slice()); },
    plotLabels() { return plot.series.slice(1).map((series) => series.label); },
    connected() { return open; },
  };

  connect();
})();
