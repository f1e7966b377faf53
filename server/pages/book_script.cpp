// The text of the server pages' script.
#include "server/pages/book_script.h"

namespace qs::server {

std::string_view BookScript() {
  static constexpr char kScript[] = R"js(// The server's own script for its pages; every page works without it.
// In the reading view it keeps the page about the article the frame shows:
// when a link inside the article (or the site's own previous/next) moves
// the frame, the address, title, breadcrumb, contents mark and
// previous/next follow; a #section in the address opens that section; the
// words of a search are marked in the article; left and right arrows page
// through the book; the contents fold away and, on a phone, open from a
// button. It puts the whole tree (one resource per version of the book,
// kept by the browser) in place of the branch the page carries. On every
// page with a search box it lists results as one types. No script of an
// uploaded page ever runs: this one only reads and marks their documents.
'use strict';
(() => {
  const root = document.documentElement;
  const body = document.body;
  const book = body.dataset.book || (document.querySelector('.bar .home') || {}).pathname || '';
  root.classList.add('js');
  const kNode = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

  // The node of an article's address below the book, or null.
  function nodeOfArticle(path) {
    if (!book || !path.startsWith(book)) return null;
    const rest = path.slice(book.length).split('/');
    return rest.length >= 2 && kNode.test(rest[0]) ? rest[0] : null;
  }
  // The node of a reading view's address, or null.
  function nodeOfRead(path) {
    if (!book || !path.startsWith(book + 'read/')) return null;
    const rest = path.slice(book.length + 5).split('/');
    return rest.length >= 2 && kNode.test(rest[0]) ? rest[0] : null;
  }
  const readPath = (node) => book + 'read/' + node + '/';

  async function fetchPage(url) {
    const reply = await fetch(url, { credentials: 'same-origin' });
    return new DOMParser().parseFromString(await reply.text(), 'text/html');
  }

  // Results as one types, under the search box; the form still goes to
  // the results page on Enter.
  const input = document.getElementById('q');
  if (input && book) {
    const form = input.form;
    const list = document.createElement('div');
    list.className = 'suggest';
    list.hidden = true;
    list.setAttribute('role', 'region');
    list.setAttribute('aria-live', 'polite');
    list.setAttribute('aria-label', 'Results as you type');
    form.append(list);
    let timer = 0;
    let asked = '';
    const suggest = async () => {
      const query = input.value.trim();
      asked = query;
      if (!query) {
        list.hidden = true;
        return;
      }
      const page = await fetchPage(book + 'search?q=' + encodeURIComponent(query));
      if (asked !== query) return;
      list.replaceChildren();
      const count = page.querySelector('#result-count, #no-results');
      if (count) {
        const p = document.createElement('p');
        p.textContent = count.textContent;
        list.append(p);
      }
      const ul = document.createElement('ul');
      for (const a of [...page.querySelectorAll('.results li > a')].slice(0, 8)) {
        const li = document.createElement('li');
        const link = document.createElement('a');
        link.href = a.getAttribute('href');
        link.textContent = a.textContent;
        li.append(link);
        ul.append(li);
      }
      list.append(ul);
      list.hidden = false;
    };
    input.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(suggest, 150);
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') list.hidden = true;
    });
    document.addEventListener('click', (e) => {
      if (!form.contains(e.target)) list.hidden = true;
    });
  }

  // Letters folded as the index folds them (case, accents), with the
  // place of each folded character in the original text.
  function folded(text) {
    let out = '';
    const at = [];
    for (let i = 0; i < text.length; ++i) {
      const f = text[i].normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
      for (let k = 0; k < f.length; ++k) at.push(i);
      out += f;
    }
    return [out, at];
  }

  // Marks the words of `query` in the article and scrolls to the first.
  function markHits(doc, query) {
    const words = query.split(/\s+/).filter(Boolean).map((w) => folded(w)[0]);
    if (!words.length || !doc.body) return;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT, {
      acceptNode: (n) =>
        /^(SCRIPT|STYLE|NOSCRIPT|TEXTAREA|TITLE)$/.test(n.parentNode.nodeName)
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_ACCEPT,
    });
    const hits = [];
    for (let n = walker.nextNode(); n && hits.length < 200; n = walker.nextNode()) {
      const [text, at] = folded(n.data);
      const found = [];
      for (const w of words) {
        for (let i = text.indexOf(w); i >= 0; i = text.indexOf(w, i + w.length)) found.push([at[i], at[i + w.length - 1] + 1]);
      }
      // From the last to the first, so the places before stay valid.
      found.sort((a, b) => b[0] - a[0]);
      let end = Infinity;
      for (const [s, e] of found) {
        if (e > end) continue;  // overlaps the one after it
        hits.push([n, s, e]);
        end = s;
      }
    }
    let first = null;
    for (const [n, s, e] of hits) {
      const range = doc.createRange();
      range.setStart(n, s);
      range.setEnd(n, e);
      const mark = doc.createElement('mark');
      range.surroundContents(mark);
      if (!first || first.compareDocumentPosition(mark) & Node.DOCUMENT_POSITION_PRECEDING) first = mark;
    }
    if (first) first.scrollIntoView({ block: 'center' });
  }

  if (body.classList.contains('reader')) reader();
  if (body.classList.contains('print')) printView();

  function reader() {
    const frame = document.getElementById('article');
    const toc = document.getElementById('toc');
    const toggle = document.querySelector('.toc-toggle');
    const phone = matchMedia('(max-width: 48rem)');
    let shown = nodeOfRead(location.pathname);
    let hits = new URLSearchParams(location.search).get('hl');
    let focusFrame = true;
    // The section the address asks for, opened in the article once it is
    // there.
    let section = location.hash;

    // The contents: a button folds them away (the article takes the whole
    // width) or, on a phone, opens them over the article.
    toggle.hidden = false;
    const contentsHidden = () => (phone.matches ? !body.classList.contains('toc-open') : body.classList.contains('folded'));
    const showToggle = () => toggle.setAttribute('aria-expanded', String(!contentsHidden()));
    toggle.addEventListener('click', () => {
      body.classList.toggle(phone.matches ? 'toc-open' : 'folded');
      try {
        if (!phone.matches) localStorage.setItem('qs-folded', body.classList.contains('folded') ? '1' : '');
      } catch {}
      showToggle();
      sizeFrame();
    });
    try {
      if (localStorage.getItem('qs-folded')) body.classList.add('folded');
    } catch {}
    showToggle();
    phone.addEventListener('change', () => {
      showToggle();
      sizeFrame();
    });

    // The current article marked in the contents, its folders open, in view.
    function markCurrent() {
      let link = null;
      for (const a of toc.querySelectorAll('a')) {
        const here = nodeOfRead(a.pathname) === shown && a.closest('#toc');
        if (here && !link) link = a;
        if (here) a.setAttribute('aria-current', 'page');
        else a.removeAttribute('aria-current');
      }
      if (!link) return false;
      for (let d = link.closest('details'); d; d = d.parentElement.closest('details')) d.open = true;
      const box = toc.getBoundingClientRect();
      const at = link.getBoundingClientRect();
      if (at.top < box.top || at.bottom > box.bottom) toc.scrollTop += at.top - box.top - box.height / 3;
      return true;
    }
    markCurrent();
    if (body.dataset.contents) {
      fetch(body.dataset.contents, { credentials: 'same-origin' })
        .then((r) => (r.ok ? r.text() : null))
        .then((html) => {
          if (html === null) return;
          const all = toc.querySelector('.all');
          toc.innerHTML = html;
          if (all) toc.append(all);
          toc.dataset.whole = '1';
          markCurrent();
        })
        .catch(() => {});
    }

    // The page's parts about the article, from its own reading view.
    async function follow(node) {
      const page = await fetchPage(readPath(node));
      if (node !== shown) return;
      document.title = page.title;
      for (const part of ['.crumbs', '.pager']) {
        const mine = document.querySelector('main ' + part);
        const theirs = page.querySelector('main ' + part);
        if (mine) mine.replaceWith(theirs ? document.importNode(theirs, true) : document.createElement('nav'));
      }
      const theirFrame = page.getElementById('article');
      frame.title = theirFrame ? theirFrame.title : page.title;
      if (!markCurrent() || !toc.dataset.whole) {
        const branch = page.getElementById('toc');
        if (branch && !toc.dataset.whole) {
          toc.replaceChildren(...[...branch.childNodes].map((n) => document.importNode(n, true)));
          markCurrent();
        }
      }
    }

    // Keeps the address with the frame: the article's reading view, its
    // section. Replacing (not pushing) keeps one history entry per move,
    // the frame's own, so back and forward move the frame and this follows.
    function sync() {
      let where;
      try {
        where = frame.contentWindow.location;
      } catch {
        return;
      }
      const node = nodeOfArticle(where.pathname);
      if (!node) return;
      const moved = node !== shown;
      const address = readPath(node) + (moved ? '' : location.search) + where.hash;
      const settle = () => {
        if (node === shown && location.pathname + location.search + location.hash !== address)
          history.replaceState(null, '', address);
      };
      if (!moved) return settle();
      shown = node;
      // The address changes once the page's parts name the article too.
      follow(node).catch(() => {}).then(settle);
    }

    function sizeFrame() {
      let doc;
      try {
        doc = frame.contentDocument;
      } catch {
        return;
      }
      // On a phone the article takes its whole height, so the page has
      // one scroll; beside the contents the frame fills the window.
      frame.style.height = phone.matches && doc && doc.documentElement ? doc.documentElement.scrollHeight + 'px' : '';
    }

    // Printed, the article alone, all of it.
    addEventListener('beforeprint', () => {
      try {
        frame.style.height = frame.contentDocument.documentElement.scrollHeight + 'px';
      } catch {}
    });
    addEventListener('afterprint', sizeFrame);

    frame.addEventListener('load', () => {
      let doc;
      try {
        doc = frame.contentDocument;
      } catch {
        return;
      }
      if (!doc) return;
      if (section) {
        const wanted = section;
        section = '';
        if (frame.contentWindow.location.hash !== wanted) toSection(wanted);
      }
      doc.addEventListener('keydown', onKey);
      frame.contentWindow.addEventListener('hashchange', sync);
      if (hits && nodeOfArticle(frame.contentWindow.location.pathname) === shown) markHits(doc, hits);
      hits = null;
      sizeFrame();
      if (doc.documentElement && 'ResizeObserver' in window) new ResizeObserver(sizeFrame).observe(doc.documentElement);
      sync();
      if (focusFrame) frame.contentWindow.focus();
      focusFrame = true;
    });

    // The article at `hash`, within its document: no new history entry, no
    // second load. (A relative address would resolve against this page.)
    function toSection(hash) {
      const where = frame.contentWindow.location;
      where.replace(where.href.replace(/#.*$/, '') + hash);
    }

    // A new #section typed into the address (the page stays): the
    // article goes there.
    addEventListener('hashchange', () => {
      try {
        if (location.hash && frame.contentWindow.location.hash !== location.hash) toSection(location.hash);
      } catch {}
    });

    function show(node, hash) {
      frame.contentWindow.location.assign(book + node + '/' + (hash || ''));
    }
    // Links of the contents, breadcrumb and previous/next move the frame;
    // the page follows it as for a link inside the article.
    document.addEventListener('click', (e) => {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
      const a = e.target.closest && e.target.closest('a');
      if (!a || !(toc.contains(a) || a.closest('main .crumbs') || a.closest('main .pager'))) return;
      const node = a.origin === location.origin ? nodeOfRead(a.pathname) : null;
      if (!node) return;
      e.preventDefault();
      if (phone.matches) {
        body.classList.remove('toc-open');
        showToggle();
      }
      show(node, a.hash);
    });

    function onKey(e) {
      if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const t = e.target;
      if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.nodeName))) return;
      const rel = e.key === 'ArrowLeft' ? 'prev' : e.key === 'ArrowRight' ? 'next' : '';
      const a = rel && document.querySelector('main .pager a[rel=' + rel + ']');
      if (!a) return;
      e.preventDefault();
      show(nodeOfRead(a.pathname));
    }
    document.addEventListener('keydown', onKey);
  }

  // The whole book to print: each article's frame as tall as the article,
  // so the printed pages hold all of it.
  function printView() {
    const frames = [...document.querySelectorAll('.print-frame')];
    // Frames out of view may not have been laid out again since their
    // article grew: printing takes every one as it is now.
    addEventListener('beforeprint', () => {
      for (const frame of frames) {
        try {
          frame.style.height = frame.contentDocument.documentElement.scrollHeight + 'px';
        } catch {}
      }
    });
    for (const frame of frames) {
      const size = () => {
        try {
          const doc = frame.contentDocument;
          if (doc && doc.documentElement) frame.style.height = doc.documentElement.scrollHeight + 'px';
        } catch {}
      };
      frame.addEventListener('load', () => {
        size();
        try {
          if ('ResizeObserver' in window) new ResizeObserver(size).observe(frame.contentDocument.documentElement);
        } catch {}
      });
    }
  }
})();
)js";
  return {kScript, sizeof kScript - 1};
}

}  // namespace qs::server
