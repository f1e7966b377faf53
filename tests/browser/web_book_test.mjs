// Reads the published sample book in headless Chromium the way a reader
// would: the book's index, an article, the links between articles, the
// page saved in GB2312; then pages of real documentation sites (the Node.js
// API docs, the libxml2 tutorial) with their own style sheets and pictures. Every visited page is checked for scripts left in
// it, images that do not load and stylesheets that do not apply.
// Started by run.sh, which publishes the book and passes its address.
//
// Exit status 0 when every check holds, 1 with one line per failed check.
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: opt } = parseArgs({
  options: {
    book: { type: 'string' },       // http://127.0.0.1:PORT/books/<guid>/
    docs: { type: 'string' },       // the web book of the documentation sites
    sample: { type: 'string' },     // data/sample-book
    artifacts: { type: 'string' },  // where the screenshots go
    profile: { type: 'string' },    // a fresh, empty browser profile folder
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});
for (const name of ['book', 'docs', 'sample', 'artifacts', 'profile']) {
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
  const scripts = await page.locator('script').count();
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
async function follow(page, linkName) {
  const link = page.getByRole('link', { name: linkName, exact: true });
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

async function run(page, request) {
  // The book's index.
  const reply = await page.goto(bookUrl.href, { waitUntil: 'load' });
  must(reply && reply.ok(), `the book index ${bookUrl.href} answered ${reply ? reply.status() : 'nothing'}`);
  check(await page.title() === 'Sample book', `index: title is "${await page.title()}", not "Sample book"`);
  check(await heading(page) === 'Sample book', `index: heading is "${await heading(page)}"`);
  for (const title of ['Welcome', 'Brewing tea', 'Notes']) {
    check(await page.getByRole('link', { name: title, exact: true }).count() === 1, `index: no link to the article "${title}"`);
  }
  check(await page.getByText('Chapter one', { exact: true }).count() === 1, 'index: the folder "Chapter one" is not listed');
  await checkPage(page, 'index');
  const notesFromIndex = nodeFolderOf(new URL(
    await page.getByRole('link', { name: 'Notes', exact: true }).getAttribute('href'), page.url()).href);
  check(notesFromIndex !== null, 'index: the link to "Notes" does not lead to an article folder of the book');

  // The attachment is served with the bytes it was added with.
  const attachment = page.getByRole('link', { name: 'reading-list.txt', exact: true });
  if (check(await attachment.count() === 1, 'index: no link to the attachment "reading-list.txt"')) {
    const address = new URL(await attachment.getAttribute('href'), page.url()).href;
    const got = await request.get(address, { timeout: kWaitMs });
    const want = await readFile(path.join(opt.sample, 'reading-list.txt'));
    check(got.ok(), `attachment ${address} answered ${got.status()}`);
    check(Buffer.compare(await got.body(), want) === 0, `attachment ${address} differs from data/sample-book/reading-list.txt`);
  }

  // Welcome: the UTF-8 article with an image.
  await follow(page, 'Welcome');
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
  await follow(page, 'Assert | Node.js v18.20.4 Documentation');
  must(nodeFolderOf(page.url(), docsUrl) !== null, `"Assert" led to ${page.url()}, not to an article of the book`);
  await checkPage(page, 'Node.js Assert', { selector: '#column2', property: 'width', value: '234px' });
  await checkPage(page, 'Node.js Assert', { selector: '#column2', property: 'position', value: 'fixed' });
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-node.png') });

  // The tutorial's callout pictures.
  await page.goto(docsUrl.href, { waitUntil: 'load' });
  await follow(page, 'Parsing the file');
  const images = await checkPage(page, 'libxml2 tutorial "Parsing the file"');
  check(images >= 7, `libxml2 tutorial "Parsing the file": ${images} image(s), not its 7 callouts and more`);
  await page.screenshot({ path: path.join(opt.artifacts, 'web-book-tutorial.png'), fullPage: true });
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
  if (url.origin === bookUrl.origin) failures.push(`${url.href} failed: ${r.failure()?.errorText}`);
});
page.on('pageerror', (e) => failures.push(`${page.url()}: a script ran and threw: ${e.message}`));

for (const part of [() => run(page, context.request), () => runDocs(page)]) {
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

for (const n of notes) console.log(`web_book_test: note: ${n}`);
if (failures.length) {
  for (const f of failures) console.error(`web_book_test: FAILED: ${f}`);
  process.exit(1);
}
console.log('web_book_test: all checks passed');
