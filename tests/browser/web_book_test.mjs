// Reads the published sample book in headless Chromium the way a reader
// would: the book's contents with a folder to open, the reading view and
// its previous/next links, search (a word of one page, a Chinese word of
// the GB2312 page), an article, the links between articles, the page saved
// in GB2312; then pages of real documentation sites (the Node.js API docs,
// the libxml2 tutorial) with their own style sheets and pictures; a
// private book that a stranger cannot see and its owner reads after
// signing in through the server's form. Every
// visited page is checked for scripts left in it, images that do not load
// and stylesheets that do not apply; the server's own pages are checked
// for accessibility with axe-core.
// Started by run.sh, which publishes the book and passes its address.
//
// Exit status 0 when every check holds, 1 with one line per failed check.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);

const { values: opt } = parseArgs({
  options: {
    book: { type: 'string' },       // http://127.0.0.1:PORT/books/<guid>/
    docs: { type: 'string' },       // the web book of the documentation sites
    reference: { type: 'string' },  // the web book of the Python and PostgreSQL docs
    private: { type: 'string' },    // a private web book the user owns
    user: { type: 'string' },       // and signs in as
    password: { type: 'string' },
    sample: { type: 'string' },     // data/sample-book
    artifacts: { type: 'string' },  // where the screenshots go
    profile: { type: 'string' },    // a fresh, empty browser profile folder
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});
for (const name of ['book', 'docs', 'reference', 'private', 'user', 'password', 'sample', 'artifacts', 'profile']) {
  if (!opt[name]) {
    console.error(`web_book_test: --${name} is required`);
    process.exit(2);
  }
}

// Every wait of the browser is bounded; a hung page fails the test. The
// bound is for a quiet machine, stretched by the run's time scale
// (QS_TEST_TIME_SCALE, set by scripts/test.sh from the machine's load).
const kTimeScale = Math.min(1000, Math.max(1, Number(process.env.QS_TEST_TIME_SCALE) || 1));
const kWaitMs = Math.ceil(30_000 * kTimeScale);
const kNodeFolder = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

const bookUrl = new URL(opt.book);
const failures = [];
const notes = [];

// A check that lets the run go on, so one run names every fault.
function check(ok, message) {
  if (!ok) failures.push(message);
  return ok;
}

// A check the next steps depend on.
class Stop extends Error {}
function must(ok, message) {
  if (!ok) {
    failures.push(message);
    throw new Stop(message);
  }
}

// The node folder of an article address below the book, or null.
function nodeFolderOf(address, book = bookUrl) {
  const url = new URL(address);
  if (url.origin !== book.origin || !url.pathname.startsWith(book.pathname)) return null;
  const rest = url.pathname.slice(book.pathname.length).split('/');
  return rest.length === 2 && rest[1] === '' && kNodeFolder.test(rest[0]) ? rest[0] : null;
}

// What every page of the web book must hold to: no script element left,
// every image decoded, and (for articles) its own stylesheet applied.
async function checkPage(page, name, style) {
  // The server's own script is the one a page may carry.
  const scripts = await page.locator('script:not([src="/qsweb/static/reader.js"])').count();
  check(scripts === 0, `${name}: ${scripts} script element(s) left in the page`);
  const images = await page.$$eval('img', (list) =>
    list.map((img) => ({ src: img.currentSrc || img.getAttribute('src'), width: img.naturalWidth, done: img.complete })));
  for (const img of images) {
    check(img.done && img.width > 0, `${name}: image ${img.src} did not load (naturalWidth ${img.width})`);
  }
  if (style) {
    const value = await page.locator(style.selector).first().evaluate(
      (el, property) => getComputedStyle(el)[property], style.property);
    check(value === style.value,
      `${name}: its stylesheet is not applied (${style.selector} ${style.property} is ${value}, not ${style.value})`);
  }
  return images.length;
}

// The article a reading view address below the book shows, or null.
function readNodeOf(address, book = bookUrl) {
  const url = new URL(address);
  if (url.origin !== book.origin || !url.pathname.startsWith(book.pathname)) return null;
  const rest = url.pathname.slice(book.pathname.length).split('/');
  return rest.length === 3 && rest[0] === 'read' && rest[2] === '' && kNodeFolder.test(rest[1]) ? rest[1] : null;
}

// Opens every folder of the contents, as a reader clicking through them.
async function openAllFolders(page) {
  await page.$$eval('nav.contents details', (list) => list.forEach((d) => { d.open = true; }));
}

async function heading(page) {
  return (await page.locator('h1').first().innerText()).trim();
}

// The article folder the link named `linkName` on the current page leads
// to, or null.
async function linkTarget(page, linkName) {
  const link = page.getByRole('link', { name: linkName, exact: true });
  if (await link.count() !== 1) return null;
  const target = new URL(await link.getAttribute('href'), page.url());
  target.hash = '';
  return nodeFolderOf(target.href);
}

// Follows the link named `linkName` on the current page and waits for the
// page it leads to.
// `linkName` may also be a locator of the link.
async function follow(page, linkName) {
  const link = typeof linkName === 'string' ? page.getByRole('link', { name: linkName, exact: true }) : linkName;
  must(await link.count() === 1, `${page.url()}: no single link named "${linkName}"`);
  const href = await link.getAttribute('href');
  const before = page.url();
  let moved = true;
  await Promise.all([
    page.waitForURL((url) => url.href !== before, { waitUntil: 'load' }).catch(() => { moved = false; }),
    link.click(),
  ]);
  must(moved, `following "${linkName}" (href ${href}) did not lead away from ${before} within ${kWaitMs / 1000} s`);
  return href;
}

// The heading of the article the reading view frames.
async function framedHeading(page) {
  return (await page.frameLocator('iframe.article').locator('h1').first().innerText()).trim();
}

// Follows a link of the reading view and checks where it leads: the
// reading view of `node`, framing the article headed `title`.
async function readTo(page, linkName, node, title, name) {
  await follow(page, linkName);
  must(readNodeOf(page.url()) === node, `${name}: "${linkName}" led to ${page.url()}, not to the reading view of ${node}`);
  check(await framedHeading(page) === title, `${name}: the framed article is headed "${await framedHeading(page)}", not "${title}"`);
  const current = page.locator('nav.contents a[aria-current="page"]');
  check(await current.count() === 1 && readNodeOf(new URL(await current.getAttribute('href'), page.url()).href) === node,
    `${name}: the contents do not mark the page being read`);
}

// Searches from the form on the current page; the results page.
async function search(page, words) {
  await page.getByRole('searchbox', { name: 'Search this book' }).fill(words);
  await Promise.all([page.waitForURL(/\/search\?q=/, { waitUntil: 'load' }), page.getByRole('button', { name: 'Search' }).click()]);
  return page.locator('ol.results > li > a');
}

// The reader's way through the book: the contents, the reading view with
// next and previous, back to the contents, and search.
async function runReader(page, articles) {
  // Next, next, previous from the first article.
  await readTo(page, 'Welcome', articles.welcome, 'Welcome', 'contents');
  const crumbs = (await page.locator('nav.crumbs').innerText()).replace(/\s+/g, ' ');
  check(crumbs.includes('Sample book') && crumbs.includes('Welcome'), `reading view: the breadcrumb reads "${crumbs}"`);
  check(await page.locator('a[rel="prev"]').count() === 0, 'reading view: the first article has a previous link');
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-reader.png') });
  // On a phone the article takes the whole width and its whole height
  // (the page has one scroll), the contents behind a button; dark when
  // the reader's system is.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.emulateMedia({ colorScheme: 'dark' });
  const frameBox = await page.locator('iframe.article').boundingBox();
  const toggle = page.getByRole('button', { name: 'Contents' });
  check(frameBox && frameBox.width >= 370, `reading view on a phone: the article is not full width (${JSON.stringify(frameBox)})`);
  check(!(await page.locator('nav.contents').isVisible()), 'reading view on a phone: the contents are not behind their button');
  const oneScroll = await page.locator('iframe.article').evaluate(
    (f) => f.getBoundingClientRect().height + 1 >= f.contentDocument.documentElement.scrollHeight);
  check(oneScroll, 'reading view on a phone: the article scrolls inside its frame');
  await toggle.click();
  check(await page.locator('nav.contents').isVisible(), 'reading view on a phone: the Contents button does not show the contents');
  check(await toggle.getAttribute('aria-expanded') === 'true', 'reading view on a phone: the Contents button does not say it is open');
  await toggle.click();
  const background = await page.locator('body').evaluate((b) => getComputedStyle(b).backgroundColor);
  check(background === 'rgb(13, 17, 23)', `reading view in dark mode: the background is ${background}`);
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-phone-dark.png'), fullPage: true });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize({ width: 1024, height: 768 });
  const next = page.locator('nav.pager a[rel="next"]');
  const previous = page.locator('nav.pager a[rel="prev"]');
  check((await next.innerText()).startsWith('Brewing tea'), `reading view: Welcome's next link reads "${await next.innerText()}"`);
  await readTo(page, next, articles.tea, '泡茶', 'Welcome, next');
  const chapterCrumb = (await page.locator('nav.crumbs').innerText()).includes('Chapter one');
  check(chapterCrumb, 'reading view: the breadcrumb of "Brewing tea" does not name its folder "Chapter one"');
  await readTo(page, next, articles.notes, 'Notes', 'Brewing tea, next');
  check(await page.locator('a[rel="next"]').count() === 0, 'reading view: the last article has a next link');
  await readTo(page, previous, articles.tea, '泡茶', 'Notes, previous');
  await follow(page, page.locator('header a.home'));
  check(page.url() === bookUrl.href, `reading view: the book's title led to ${page.url()}, not to the contents`);

  // A word of one page only, its accent left out; then a Chinese word of
  // the GB2312 page.
  let results = await search(page, 'naive');
  check(await results.count() === 1, `search "naive": ${await results.count()} results, not 1`);
  check((await page.locator('ol.results mark').first().innerText()).toLowerCase() === 'naïve',
    'search "naive": the hit "naïve" is not marked in the snippet');
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-search.png'), fullPage: true });
  if (await results.count() >= 1) await readTo(page, 'Welcome', articles.welcome, 'Welcome', 'search "naive"');
  results = await search(page, '热水');
  check(await results.count() === 1, `search "热水": ${await results.count()} results, not 1`);
  if (await results.count() >= 1) await readTo(page, 'Brewing tea', articles.tea, '泡茶', 'search "热水"');
}

async function run(page, request) {
  // The book's contents: "Chapter one" starts closed and opens on a click.
  const reply = await page.goto(bookUrl.href, { waitUntil: 'load' });
  must(reply && reply.ok(), `the book index ${bookUrl.href} answered ${reply ? reply.status() : 'nothing'}`);
  check(await page.title() === 'Sample book', `index: title is "${await page.title()}", not "Sample book"`);
  check(await heading(page) === 'Sample book', `index: heading is "${await heading(page)}"`);
  const chapter = page.locator('nav.contents summary', { hasText: 'Chapter one' });
  must(await chapter.count() === 1, 'index: the folder "Chapter one" is not listed as a folder to open');
  check(!(await page.getByRole('link', { name: 'Notes', exact: true }).isVisible()), 'index: "Chapter one" starts open');
  await chapter.click();
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-contents.png'), fullPage: true });
  for (const title of ['Welcome', 'Brewing tea', 'Notes']) {
    check(await page.getByRole('link', { name: title, exact: true }).count() === 1, `index: no link to the article "${title}"`);
  }
  await checkPage(page, 'index');
  const articles = {};
  for (const [key, title] of [['welcome', 'Welcome'], ['tea', 'Brewing tea'], ['notes', 'Notes']]) {
    articles[key] = readNodeOf(new URL(
      await page.getByRole('link', { name: title, exact: true }).getAttribute('href'), page.url()).href);
    must(articles[key] !== null, `index: the link to "${title}" does not lead to a reading view of the book`);
  }
  const notesFromIndex = articles.notes;

  // The attachment is served with the bytes it was added with.
  const attachment = page.getByRole('link', { name: 'reading-list.txt', exact: true });
  if (check(await attachment.count() === 1, 'index: no link to the attachment "reading-list.txt"')) {
    const address = new URL(await attachment.getAttribute('href'), page.url()).href;
    const got = await request.get(address, { timeout: kWaitMs });
    const want = await readFile(path.join(opt.sample, 'reading-list.txt'));
    check(got.ok(), `attachment ${address} answered ${got.status()}`);
    check(Buffer.compare(await got.body(), want) === 0, `attachment ${address} differs from data/sample-book/reading-list.txt`);
  }

  await runReader(page, articles);

  // Welcome: the UTF-8 article with an image, on its own page.
  await page.goto(new URL(`${articles.welcome}/`, bookUrl).href, { waitUntil: 'load' });
  const welcome = nodeFolderOf(page.url());
  must(welcome !== null, `"Welcome" led to ${page.url()}, not to an article folder of the book`);
  check(await page.title() === 'Welcome to the sample book', `Welcome: title is "${await page.title()}"`);
  check(await heading(page) === 'Welcome', `Welcome: heading is "${await heading(page)}"`);
  const body = await page.locator('body').innerText();
  check(body.includes('Café, naïve, <tags> & entities stay as they are.'), 'Welcome: the accented text and entities are not shown as saved');
  check(!body.includes('scripts do not travel'), 'Welcome: text written by a script is shown');
  const images = await checkPage(page, 'Welcome', { selector: 'body', property: 'maxWidth', value: '640px' });
  check(images === 1, `Welcome: ${images} image(s), not the 1 saved with the page`);
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book.png'), fullPage: true });
  const next = await linkTarget(page, 'the next article');

  // A link to another article, rewritten to its folder in the web book.
  const teaHref = await follow(page, 'brewing tea');
  check(/^\.\.\/[0-9a-f-]{36}\/(#brewing)?$/.test(teaHref), `Welcome: the link to "brewing tea" is "${teaHref}", not ../<article>/`);
  const tea = nodeFolderOf(page.url().replace(/#.*$/, ''));
  must(tea !== null && tea !== welcome, `"brewing tea" led to ${page.url()}, not to another article of the book`);
  check(next === tea, `Welcome: "the next article" leads to ${next}, not to the next article ${tea} (Brewing tea)`);

  // The page saved in GB2312 shows its Chinese text.
  check(await page.title() === '泡茶', `Brewing tea: title is "${await page.title()}", not "泡茶"`);
  check(await heading(page) === '泡茶', `Brewing tea: heading is "${await heading(page)}", not "泡茶"`);
  const teaText = (await page.locator('body').innerText()).replace(/\s+/g, ' ');
  const teaWanted = '先用热水温壶，再放入茶叶。';
  check(teaText.includes(teaWanted), `Brewing tea: the text "${teaWanted}" is not shown (the page reads "${teaText.slice(0, 80)}")`);
  await checkPage(page, 'Brewing tea', { selector: 'h1', property: 'color', value: 'rgb(90, 62, 27)' });
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-tea.png'), fullPage: true });

  // Its link back to the first page leads to the Welcome article.
  const homeHref = await follow(page, '回到首页');
  check(nodeFolderOf(page.url()) === welcome, `Brewing tea: "回到首页" (href ${homeHref}) led to ${page.url()}, not to Welcome`);

  // The notes: the same article as the index links to, without its script.
  await page.goto(new URL(`${welcome}/`, bookUrl).href, { waitUntil: 'load' });
  const notesHref = await follow(page, 'the notes');
  const notesFolder = nodeFolderOf(page.url());
  check(notesFolder !== null && notesFolder === notesFromIndex,
    `Welcome: "the notes" (href ${notesHref}) led to ${page.url()}, not to the article the index lists as "Notes"`);
  check(await page.title() === 'Notes', `Notes: title is "${await page.title()}"`);
  check(await heading(page) === 'Notes', `Notes: heading is "${await heading(page)}"`);
  await checkPage(page, 'Notes', { selector: 'pre', property: 'backgroundColor', value: 'rgb(238, 238, 255)' });
  const previous = await linkTarget(page, 'Back to the previous article');
  check(previous === tea, `Notes: "Back to the previous article" leads to ${previous}, not to ${tea} (Brewing tea)`);
  const firstHref = await follow(page, 'to the first one');
  check(nodeFolderOf(page.url()) === welcome, `Notes: "to the first one" (href ${firstHref}) led to ${page.url()}, not to Welcome`);
}

// The documentation book: a Node.js page styled by the site's own style
// sheet and a libxml2 tutorial page with its pictures, reached from the
// book's index.
async function runDocs(page) {
  const docsUrl = new URL(opt.docs);
  const reply = await page.goto(docsUrl.href, { waitUntil: 'load' });
  must(reply && reply.ok(), `the documentation index ${docsUrl.href} answered ${reply ? reply.status() : 'nothing'}`);

  // Only the Node.js style sheet makes its side navigation a fixed column
  // 234 pixels wide.
  // The contents show the site's shared title ending once, above its pages.
  await openAllFolders(page);
  check(await page.locator('nav.contents li.site', { hasText: 'Node.js v18.20.4 Documentation' }).count() === 1,
    'documentation contents: the Node.js site name is not shown once');
  await openArticle(page, 'Assert', docsUrl);
  await checkPage(page, 'Node.js Assert', { selector: '#column2', property: 'width', value: '234px' });
  await checkPage(page, 'Node.js Assert', { selector: '#column2', property: 'position', value: 'fixed' });
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-node.png') });

  // The tutorial's callout pictures.
  await page.goto(docsUrl.href, { waitUntil: 'load' });
  await openAllFolders(page);
  await openArticle(page, 'Parsing the file', docsUrl);
  const images = await checkPage(page, 'libxml2 tutorial "Parsing the file"');
  check(images >= 7, `libxml2 tutorial "Parsing the file": ${images} image(s), not its 7 callouts and more`);
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-tutorial.png'), fullPage: true });
}

// The reading view's address of the contents link named `title` in the
// book at `book` (its whole tree), or null.
async function readAddressOf(page, book, title) {
  const link = page.locator('nav.contents a', { hasText: title }).first();
  if (await link.count() === 0) return null;
  return new URL(await link.getAttribute('href'), book).href;
}

// Waits until the reading view's address names `node` (its frame moved
// and the page followed); false when it does not within the bound.
async function addressNames(page, node, book) {
  return page.waitForFunction(
    ([n, b]) => location.pathname === new URL(`read/${n}/`, b).pathname, [node, book.href], { timeout: kWaitMs })
    .then(() => true, () => false);
}

// Real documentation read as its readers read it: a link inside an
// article lands on the target's reading view (address, title, breadcrumb,
// contents mark, #section), back returns; a #section address opens its
// section; the arrow keys page; the SVG figure of an <object> is drawn;
// search counts past one page of results and pages on, finds a word by its
// beginning and marks the hit in the article it opens; the print view
// holds every article; a link to a page that was not published says so.
async function runReference(page) {
  const book = new URL(opt.reference);
  const violations = [];
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) violations.push(m.text());
  });
  await page.goto(book.href, { waitUntil: 'load' });
  await openAllFolders(page);
  const controlFlow = await readAddressOf(page, book, 'More Control Flow Tools');
  must(controlFlow !== null, 'reference: no "More Control Flow Tools" in the contents');
  const fromNode = readNodeOf(controlFlow, book);
  await page.goto(controlFlow, { waitUntil: 'load' });
  const frame = page.frameLocator('iframe.article');
  check((await frame.locator('h1').first().innerText()).includes('More Control Flow Tools'),
    'reference: the reading view does not frame "More Control Flow Tools"');

  const pagerBefore = await page.locator('nav.pager').innerText();
  // A link inside the article: "while", into the language reference.
  const link = frame.locator('a[href*="#while"]').first();
  must(await link.count() === 1, 'reference: "More Control Flow Tools" has no link to "while"');
  await link.click();
  const moved = await page.waitForFunction((from) => !location.pathname.includes(from) && location.hash === '#while',
    fromNode, { timeout: kWaitMs }).then(() => true, () => false);
  must(moved, `reference: following "while" left the address at ${page.url()}`);
  const toNode = readNodeOf(page.url().replace(/#.*$/, ''), book);
  check(toNode !== null, `reference: following "while" led to ${page.url()}, not to a reading view`);
  check((await page.title()).includes('Compound statements'), `reference: after "while" the title is "${await page.title()}"`);
  const crumb = await page.locator('nav.crumbs li[aria-current="page"]').innerText();
  check(crumb.includes('Compound statements'), `reference: after "while" the breadcrumb ends "${crumb}"`);
  const mark = page.locator('nav.contents a[aria-current="page"]');
  check(await mark.count() === 1 && (await mark.innerText()).includes('Compound statements'),
    'reference: after "while" the contents do not mark "Compound statements"');
  const pagerAfter = await page.locator('nav.pager').innerText();
  check(pagerAfter !== pagerBefore, `reference: after "while" previous and next still read "${pagerAfter}"`);
  const framedHash = await page.locator('iframe.article').evaluate((f) => f.contentWindow.location.hash);
  check(framedHash === '#while', `reference: the frame shows ${framedHash}, not the section #while`);
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-link-moved.png') });
  // Back returns to the page the link was on.
  await page.goBack();
  check(await addressNames(page, fromNode, book), `reference: back left the address at ${page.url()}`);
  check((await frame.locator('h1').first().innerText()).includes('More Control Flow Tools'),
    'reference: back did not bring "More Control Flow Tools" back into the frame');

  // A section's address opens the section.
  await page.goto(`${controlFlow}#match-statements`, { waitUntil: 'load' });
  const opened = await page.waitForFunction(() => {
    const f = document.getElementById('article');
    const d = f.contentDocument;
    const target = d && d.getElementById('match-statements');
    return f.contentWindow.location.hash === '#match-statements' && target &&
      Math.abs(target.getBoundingClientRect().top) < 50;
  }, null, { timeout: kWaitMs }).then(() => true, () => false);
  const seen = await page.evaluate(() => {
    const f = document.getElementById('article');
    const t = f.contentDocument && f.contentDocument.getElementById('match-statements');
    return `frame ${f.contentWindow.location.href}, section top ${t ? t.getBoundingClientRect().top : 'none'}, scrolled ${f.contentWindow.scrollY}`;
  });
  check(opened, `reference: the address #match-statements did not open its section (${seen})`);
  check(page.url().endsWith('#match-statements'), `reference: the section left the address: ${page.url()}`);
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-section.png') });

  // The arrow keys page through the book.
  await page.goto(controlFlow, { waitUntil: 'load' });
  const nextNode = readNodeOf(new URL(await page.locator('nav.pager a[rel="next"]').getAttribute('href'), book).href, book);
  await page.locator('iframe.article').focus();
  await page.keyboard.press('ArrowRight');
  check(await addressNames(page, nextNode, book), `reference: → did not move to the next article (${page.url()})`);
  await page.keyboard.press('ArrowLeft');
  check(await addressNames(page, fromNode, book), `reference: ← did not move back (${page.url()})`);

  // The SVG figure of PostgreSQL's page layout, drawn through <object>.
  await page.goto(book.href, { waitUntil: 'load' });
  await openAllFolders(page);
  const layout = await readAddressOf(page, book, 'Database Page Layout');
  must(layout !== null, 'reference: no "Database Page Layout" in the contents');
  await page.goto(layout, { waitUntil: 'load' });
  const drawn = await page.waitForFunction(() => {
    const d = document.getElementById('article').contentDocument;
    const o = d && d.querySelector('object[type="image/svg+xml"]');
    const svg = o && o.contentDocument && o.contentDocument.documentElement;
    return svg && svg.nodeName === 'svg' && svg.getBoundingClientRect().width > 100;
  }, null, { timeout: kWaitMs }).then(() => true, () => false);
  check(drawn, 'reference: the SVG figure of "Database Page Layout" is not drawn');
  await page.locator('iframe.article').evaluate((f) =>
    f.contentDocument.querySelector('object').scrollIntoView({ block: 'center' }));
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-svg.png') });

  // Search: a common word counts every page and pages on.
  await page.goto(new URL('search?q=the', book).href, { waitUntil: 'load' });
  const count = await page.locator('#result-count').innerText();
  const total = Number((count.match(/of ([\d,]+) pages/) || [, '0'])[1].replace(/,/g, ''));
  check(total > 50, `reference: search "the" says "${count}"`);
  check(await page.locator('ol.results > li').count() === 50, 'reference: search "the" does not show 50 results');
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-search-count.png') });
  await follow(page, page.locator('nav.result-pages a[rel="next"]'));
  const second = await page.locator('#result-count').innerText();
  check(second.startsWith('51'), `reference: the second page of "the" says "${second}"`);
  check(await page.locator('ol.results > li').count() === Math.min(50, total - 50),
    `reference: the second page of "the" shows ${await page.locator('ol.results > li').count()} results`);
  // A beginning finds its word; results come as one types.
  await page.goto(book.href, { waitUntil: 'load' });
  await page.getByRole('searchbox', { name: 'Search this book' }).pressSequentially('comprehen');
  const typed = await page.locator('.suggest li a').first().waitFor({ timeout: kWaitMs }).then(() => true, () => false);
  check(typed, 'reference: typing "comprehen" lists no results');
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-typing.png') });
  await page.goto(new URL('search?q=comprehen', book).href, { waitUntil: 'load' });
  const hits = page.locator('ol.results > li > a');
  check(await hits.count() >= 1, 'reference: the beginning "comprehen" finds nothing');
  // The hit marked and in view in the article a result opens.
  if (await hits.count() >= 1) {
    await follow(page, hits.first());
    const marked = await page.waitForFunction(() => {
      const d = document.getElementById('article').contentDocument;
      const m = d && d.querySelector('mark');
      if (!m) return false;
      const r = m.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= d.defaultView.innerHeight && /^comprehen/i.test(m.textContent);
    }, null, { timeout: kWaitMs }).then(() => true, () => false);
    check(marked, 'reference: the article opened from a result does not show its hit marked');
    await page.screenshot({ path: path.join(opt.artifacts, 'web-book-hit.png') });
  }

  // The print view: every article, in reading order, after the contents.
  await page.goto(book.href, { waitUntil: 'load' });
  const articles = await page.locator('nav.contents a').count();
  await page.goto(new URL('print/', book).href, { waitUntil: 'load' });
  const frames = page.locator('iframe.print-frame');
  check(await frames.count() === articles, `reference: the print view holds ${await frames.count()} of ${articles} articles`);
  // Scrolled through as a reader would before printing.
  for (let i = 0; i < articles; ++i) await frames.nth(i).scrollIntoViewIfNeeded();
  const sized = await page.waitForFunction(() => [...document.querySelectorAll('iframe.print-frame')].every((f) => {
    const d = f.contentDocument;
    return d && d.readyState === 'complete' && f.getBoundingClientRect().height + 1 >= d.documentElement.scrollHeight;
  }), null, { timeout: kWaitMs }).then(() => true, () => false);
  check(sized, 'reference: the print view does not show every article whole');
  await page.emulateMedia({ media: 'print' });
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-print.png') });
  await page.emulateMedia({ media: 'screen' });

  // A page of the book that was not published says so.
  const gone = await page.request.get(new URL('00000000-0000-0000-0000-00000000dead/', book).href);
  check(gone.status() === 404 && (await gone.text()).includes('This page was not published'),
    `reference: a page that was not published answers ${gone.status()} without saying so`);
  for (const v of violations) failures.push(`reference: the policy refused something: ${v}`);
}

// Follows the contents' link named `linkName` to its reading view, then
// goes to the article's own page, which the view frames.
async function openArticle(page, linkName, book) {
  await follow(page, linkName);
  const node = readNodeOf(page.url(), book);
  must(node !== null, `"${linkName}" led to ${page.url()}, not to a reading view of the book`);
  await page.goto(new URL(`${node}/`, book).href, { waitUntil: 'load' });
}

// The server's own pages, checked by axe-core: no violation of serious or
// critical impact. The articles the reading view frames are saved pages,
// not the server's, and are left out. axe is a script, which the pages'
// policy refuses: this browser context alone ignores the policy.
async function runAccessibility(browserContext) {
  const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  const page = await browserContext.newPage();
  const contents = bookUrl.href;
  await page.goto(contents, { waitUntil: 'load' });
  const welcome = new URL(await page.locator('nav.contents a').first().getAttribute('href'), contents).href;
  const reference = new URL(opt.reference);
  await page.goto(reference.href, { waitUntil: 'load' });
  const referenceArticle = new URL(await page.locator('nav.contents a').nth(3).getAttribute('href'), reference).href;
  const pages = [new URL('/books/', bookUrl).href, contents, welcome, new URL('search?q=naive', contents).href,
    new URL('search?q=nothingatall', contents).href, referenceArticle, new URL('search?q=the', reference).href,
    new URL('print/', reference).href, new URL('read/00000000-0000-0000-0000-00000000dead/', reference).href];
  for (const address of pages) {
    await page.goto(address, { waitUntil: 'load' });
    await page.addScriptTag({ content: axeSource });
    const violations = await page.evaluate(async () => {
      const result = await window.axe.run({ exclude: [['iframe.article'], ['iframe.print-frame']] }, { iframes: false });
      return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
    });
    for (const v of violations) failures.push(`accessibility of ${address}: ${v}`);
  }
  await page.close();
}

// A private book as a stranger finds it (the page of a book that is not
// there, with the way in), then signed in through the form: back on the
// front page, which now lists it, and its contents. The sign-in page is
// checked for accessibility too.
async function runPrivate(browser, axeContext) {
  const privateUrl = new URL(opt.private);
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  context.setDefaultTimeout(kWaitMs);
  await context.route('**/*', (route) =>
    (new URL(route.request().url()).origin === privateUrl.origin ? route.continue() : route.abort()));
  const page = await context.newPage();
  try {
    const refused = await page.goto(privateUrl.href, { waitUntil: 'load' });
    must(refused.status() === 404, `a stranger got ${refused.status()} for the private book, not 404`);
    must(!(await page.content()).includes('Private notes'), 'the stranger saw the private book\'s title');
    await page.getByRole('link', { name: 'Sign in' }).first().click();
    await page.waitForURL(/\/qsweb\/signin/);
    await page.getByLabel('Name').fill(opt.user);
    await page.getByLabel('Password').fill(opt.password);
    await Promise.all([page.waitForURL((url) => url.pathname === '/'), page.getByRole('button', { name: 'Sign in' }).click()]);
    must(await page.getByRole('link', { name: 'Private notes' }).count() === 1,
      'the front page does not list the private book to its signed-in owner');
    check(await page.getByRole('button', { name: 'Sign out' }).count() === 1, 'no way to sign out on the front page');
    await page.getByRole('link', { name: 'Private notes' }).click();
    await page.waitForURL(privateUrl.href);
    check(await page.locator('nav.contents a', { hasText: 'Welcome' }).count() === 1,
      'the signed-in owner does not see the private book\'s contents');
    await page.screenshot({ path: path.join(opt.artifacts, 'web-book-private.png') });
  } finally {
    await context.close();
  }
  const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');
  const signIn = await axeContext.newPage();
  const address = new URL('/qsweb/signin', privateUrl).href;
  await signIn.goto(address, { waitUntil: 'load' });
  await signIn.addScriptTag({ content: axeSource });
  const violations = await signIn.evaluate(async () => {
    const result = await window.axe.run();
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`);
  });
  for (const v of violations) failures.push(`accessibility of ${address}: ${v}`);
  await signIn.close();
}

const context = await chromium.launchPersistentContext(opt.profile, {
  executablePath: opt.chromium,
  headless: true,
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  timeout: kWaitMs,
  viewport: { width: 1024, height: 768 },
});
context.setDefaultTimeout(kWaitMs);
context.setDefaultNavigationTimeout(kWaitMs);

// The test stays on the loopback: requests elsewhere (the iframe a saved
// page may keep) are refused and listed. Errors of the book's own server
// fail the test; the favicon the browser asks for by itself is no page's.
await context.route('**/*', (route) => {
  const url = new URL(route.request().url());
  if (url.origin === bookUrl.origin || url.protocol === 'data:') return route.continue();
  notes.push(`refused a request off the loopback: ${url.href}`);
  return route.abort();
});
const page = context.pages()[0] ?? await context.newPage();
page.on('response', (r) => {
  const url = new URL(r.url());
  if (url.origin === bookUrl.origin && url.pathname !== '/favicon.ico' && r.status() >= 400) {
    failures.push(`${r.request().method()} ${url.href} answered ${r.status()}`);
  }
});
page.on('requestfailed', (r) => {
  const url = new URL(r.url());
  // The server's script fetches in the background; moving on to the next
  // page cancels what it had not received yet.
  if (r.resourceType() === 'fetch' && r.failure()?.errorText === 'net::ERR_ABORTED') return;
  if (url.origin === bookUrl.origin) failures.push(`${url.href} failed: ${r.failure()?.errorText}`);
});
page.on('pageerror', (e) => failures.push(`${page.url()}: a script ran and threw: ${e.message}`));

const axeBrowser = await chromium.launch({
  executablePath: opt.chromium,
  headless: true,
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  timeout: kWaitMs,
});
const axeContext = await axeBrowser.newContext({ bypassCSP: true, viewport: { width: 1024, height: 768 } });
axeContext.setDefaultTimeout(kWaitMs);
await axeContext.route('**/*', (route) =>
  (new URL(route.request().url()).origin === bookUrl.origin ? route.continue() : route.abort()));

for (const part of [() => run(page, context.request), () => runDocs(page), () => runReference(page),
  () => runAccessibility(axeContext), () => runPrivate(axeBrowser, axeContext)]) {
  try {
    await part();
  } catch (e) {
    if (!(e instanceof Stop)) failures.push(`stopped on: ${e.message}`);
  }
}
if (failures.length) {
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-failure.png'), fullPage: true }).catch(() => {});
}
await context.close();
await axeBrowser.close();

for (const n of notes) console.log(`web_book_test: note: ${n}`);
if (failures.length) {
  for (const f of failures) console.error(`web_book_test: FAILED: ${f}`);
  process.exit(1);
}
console.log('web_book_test: all checks passed');
