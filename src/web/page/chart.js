// The page's trend chart: an SVG drawn from /api/history by the page itself (no outside
// library). It is drawn in the element's own pixels (and again when its width changes), so the
// axis text keeps its size on a phone instead of shrinking with a scaled drawing. Series colours
// are the page's own; text and grid follow the light or dark scheme through CSS classes. The
// nearest point's time, figures, players and events show on hover, and on tap for touch screens
// (they stay until a tap elsewhere).
'use strict';
(() => {
  const NS = 'http://www.w3.org/2000/svg';
  const L = 38, R = 30, T = 10, B = 24;
  const SERIES = [
    { key: 'cpu', cls: 'line-cpu', scale: () => 100 },
    { key: 'mem', cls: 'line-mem', scale: () => 100 },
    { key: 'players', cls: 'line-players', scale: (top) => top },
  ];
  const drawn = new Map();  // svg → [tip, data], drawn again when its size changes

  function make(name, attributes, parent) {
    const element = document.createElementNS(NS, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    if (parent) parent.appendChild(element);
    return element;
  }

  function pad(n) { return String(n).padStart(2, '0'); }
  function timeText(seconds, withDate) {
    const d = new Date(seconds * 1000);
    const hm = pad(d.getHours()) + ':' + pad(d.getMinutes());
    return withDate ? d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + hm : hm;
  }

  function render(svg, tip, data) {
    drawn.set(svg, [tip, data]);
    svg.replaceChildren();
    tip.hidden = true;
    const size = svg.getBoundingClientRect();
    const W = Math.max(240, Math.round(size.width || 800));
    const H = Math.max(160, Math.round(size.height || 220));
    svg.setAttribute('viewBox', '0 0 ' + W + ' ' + H);
    const points = Array.isArray(data.points) ? data.points : [];
    const events = Array.isArray(data.events) ? data.events : [];
    const from = Number(data.from) || 0, to = Number(data.to) || 1, bucket = Number(data.bucket) || 60;
    const x = (t) => L + (W - L - R) * (t - from) / Math.max(1, to - from);
    const y = (value, top) => H - B - (H - T - B) * Math.min(1, Math.max(0, value / top));
    const playersTop = Math.max(4, ...points.map((p) => Number(p.players) || 0));
    const timeSteps = W < 420 ? 3 : 4;
    for (let step = 0; step <= 4; step++) {
      const gy = H - B - (H - T - B) * step / 4;
      make('line', { x1: L, x2: W - R, y1: gy, y2: gy, class: 'grid' }, svg);
      make('text', { x: L - 4, y: gy + 4, 'text-anchor': 'end', class: 'axis' }, svg).textContent = (step * 25) + '%';
      make('text', { x: W - R + 4, y: gy + 4, class: 'axis players' }, svg).textContent =
        String(Math.round(playersTop * step / 4));
    }
    for (let step = 0; step <= timeSteps; step++) {
      const t = from + (to - from) * step / timeSteps;
      const anchor = step === 0 ? 'start' : step === timeSteps ? 'end' : 'middle';
      make('text', { x: x(t), y: H - 6, 'text-anchor': anchor, class: 'axis' }, svg).textContent = timeText(t, false);
    }
    if (points.length === 0) {
      make('text', { x: W / 2, y: H / 2, 'text-anchor': 'middle', class: 'axis' }, svg).textContent = '暂无数据';
    }
    for (const series of SERIES) {
      let d = '', previous = null;
      for (const p of points) {
        const cmd = previous === null || p.t - previous > 2 * bucket ? 'M' : 'L';
        d += cmd + x(p.t).toFixed(1) + ' ' + y(Number(p[series.key]) || 0, series.scale(playersTop)).toFixed(1) + ' ';
        previous = p.t;
      }
      if (d) make('path', { d, class: 'series ' + series.cls }, svg);
    }
    for (const e of events) {
      const ex = x(e.t);
      const bad = e.kind === 'server_crashed' || e.kind === 'backup_failed';
      make('line', { x1: ex, x2: ex, y1: T, y2: H - B, class: 'event-line' + (bad ? ' bad' : '') }, svg);
      make('polygon', { points: ex + ',' + (H - B - 7) + ' ' + (ex - 4) + ',' + (H - B) + ' ' + (ex + 4) + ',' + (H - B),
                        class: 'event' + (bad ? ' bad' : '') }, svg);
    }
    const cursor = make('line', { x1: 0, x2: 0, y1: T, y2: H - B, class: 'cursor', visibility: 'hidden' }, svg);
    const dots = SERIES.map((series) =>
      make('circle', { r: 4, cx: 0, cy: 0, class: 'dot ' + series.key, visibility: 'hidden' }, svg));

    const hide = () => {
      tip.hidden = true;
      cursor.setAttribute('visibility', 'hidden');
      for (const dot of dots) dot.setAttribute('visibility', 'hidden');
    };
    const show = (event) => {
      const box = svg.getBoundingClientRect();
      const at = (event.clientX - box.left) * W / Math.max(1, box.width);
      let best = null;
      for (const p of points) if (best === null || Math.abs(x(p.t) - at) < Math.abs(x(best.t) - at)) best = p;
      // A finger is less precise than a mouse pointer: it may land further from the point.
      const reach = Math.max(event.pointerType === 'mouse' ? 8 : 24, 1.5 * (x(from + bucket) - x(from)));
      if (!best || Math.abs(x(best.t) - at) > reach) { hide(); return; }
      const bx = x(best.t);
      cursor.setAttribute('x1', bx); cursor.setAttribute('x2', bx);
      cursor.setAttribute('visibility', 'visible');
      SERIES.forEach((series, i) => {
        dots[i].setAttribute('cx', bx);
        dots[i].setAttribute('cy', y(Number(best[series.key]) || 0, series.scale(playersTop)));
        dots[i].setAttribute('visibility', 'visible');
      });
      const lines = [timeText(best.t, true),
        'CPU: ' + Number(best.cpu).toFixed(1) + '%', '内存: ' + Number(best.mem).toFixed(1) + '%',
        '在线玩家: ' + best.players];
      if (Array.isArray(best.names) && best.names.length) lines.push('玩家: ' + best.names.join(', '));
      for (const e of events) if (e.t >= best.t && e.t < best.t + bucket) lines.push(timeText(e.t, false) + ' ' + e.text);
      tip.textContent = lines.join('\n');
      tip.hidden = false;
      const left = bx * box.width / W + 12;
      tip.style.left = Math.max(0, Math.min(box.width - tip.offsetWidth, left)) + 'px';
    };
    svg.onpointerdown = show;
    svg.onpointermove = (event) => { if (event.pointerType === 'mouse' || event.buttons) show(event); };
    svg.onpointerleave = (event) => { if (event.pointerType === 'mouse') hide(); };
    svg.vqHide = hide;
  }

  // A tap outside a chart puts its values away.
  document.addEventListener('pointerdown', (event) => {
    for (const svg of drawn.keys()) {
      if (svg.vqHide && !svg.parentElement.contains(event.target)) svg.vqHide();
    }
  });

  let widthTimer = null;
  window.addEventListener('resize', () => {
    clearTimeout(widthTimer);
    widthTimer = setTimeout(() => {
      for (const [svg, [tip, data]] of drawn) {
        if (Math.round(svg.getBoundingClientRect().width) !== Number((svg.getAttribute('viewBox') || '').split(' ')[2])) render(svg, tip, data);
      }
    }, 150);
  });

  window.VqChart = { render };
})();
