// Run inside the page by the browser tests and the window test: what on the page that is shown
// is cut off or pushed out of its card. Answers one line per fault ("" when nothing is).
function pageOverflow() {
  var out = [];
  var page = document.querySelector('.page.on');
  var name = function (el) {
    return el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
      (el.className && typeof el.className === 'string' ? '.' + el.className.split(' ').join('.') : '') +
      ' "' + String(el.textContent || el.value || '').trim().slice(0, 24) + '"';
  };
  var roots = [page, document.querySelector('.rail'), document.querySelector('header.top')];
  roots.forEach(function (root) {
    if (!root) return;
    var cards = root.matches('.card, .rail, header') ? [root] : Array.prototype.slice.call(root.querySelectorAll('.card'));
    cards.forEach(function (card) {
      var c = card.getBoundingClientRect();
      if (card.scrollWidth > card.clientWidth + 1) out.push('wider than its card: ' + name(card));
      Array.prototype.forEach.call(card.querySelectorAll('*'), function (el) {
        var r = el.getBoundingClientRect();
        if (!r.width || !r.height) return;
        var box = el.closest('.scroll, pre, textarea, .tree');
        var edge = box && box !== el ? box.getBoundingClientRect() : c;
        var tag = el.tagName;
        if ((tag === 'BUTTON' || tag === 'INPUT' || tag === 'SELECT' || tag === 'CANVAS' || tag === 'TABLE') &&
            (r.right > edge.right + 1 || r.left < edge.left - 1)) {
          out.push('out of its box: ' + name(el));
        }
        // Text cut inside its own box: cells, buttons, labels, figures, fields.
        if (/^(TD|TH|BUTTON|LABEL|B|I|INPUT|H3|H4)$/.test(tag) && getComputedStyle(el).textOverflow !== 'ellipsis' &&
            el.scrollWidth > el.clientWidth + 1) {
          out.push('text cut: ' + name(el));
        }
        if (el.classList.contains('scroll') && el.scrollWidth > el.clientWidth + 1) out.push('scrolls sideways: ' + name(el));
        // A scroll bar may be drawn over a box's right edge: the last column's text keeps clear of it.
        var sb = el.closest('.scroll');
        if ((tag === 'TD' || tag === 'TH') && sb && sb.scrollHeight > sb.clientHeight && !el.nextElementSibling) {
          var inner = sb.getBoundingClientRect().left + sb.clientLeft + sb.clientWidth;
          if (r.right - parseFloat(getComputedStyle(el).paddingRight) > inner - 10) out.push('under the scroll bar: ' + name(el));
        }
      });
    });
  });
  return out;
}
