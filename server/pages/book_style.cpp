// The text of the server pages' stylesheet.
#include "server/pages/book_style.h"

namespace qs::server {

std::string_view BookStylesheet() {
  static constexpr char kCss[] = R"css(:root{color-scheme:light dark;--bg:#fff;--fg:#1f2328;--muted:#59636e;--line:#d1d9e0;
--panel:#f6f8fa;--link:#0550ae;--current:#ddf4ff;--mark:#fff8c5}
@media (prefers-color-scheme:dark){:root{--bg:#0d1117;--fg:#e6edf3;--muted:#9198a1;--line:#3d444d;
--panel:#151b23;--link:#6cb6ff;--current:#1f3a5f;--mark:#5a4a00}}
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--fg);font:16px/1.5 system-ui,sans-serif}
a{color:var(--link)}
mark{background:var(--mark);color:inherit}
.bar{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center;padding:.5rem 1rem;border-bottom:1px solid var(--line);background:var(--panel)}
.bar .home{font-weight:600;text-decoration:none;color:var(--fg)}
.search{display:flex;gap:.25rem;margin-left:auto}
.search input{font:inherit;padding:.2rem .4rem;min-width:0;width:14rem;max-width:60vw;color:var(--fg);background:var(--bg);border:1px solid var(--line);border-radius:4px}
.search button{font:inherit;padding:.2rem .6rem;border:1px solid var(--line);border-radius:4px;background:var(--bg);color:var(--fg)}
.visually-hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
.page{max-width:60rem;margin:0 auto;padding:1rem}
.contents ul{list-style:none;margin:0;padding-left:1.1rem}
.contents>ul{padding-left:1.1rem}
.contents li{margin:.15rem 0}
.contents summary{cursor:pointer}
.contents .branch{position:relative}
.contents .branch>details>summary{position:absolute;left:-1.1rem;top:0;width:1.1rem;list-style-position:inside}
.contents .folder{font-weight:600}
.contents .site{font-size:.8rem;text-transform:uppercase;letter-spacing:.04em;color:var(--muted);margin-top:.5rem}
.contents a[aria-current=page]{background:var(--current);font-weight:600;border-radius:3px;padding:0 .2rem}
.skip{position:absolute;left:.5rem;top:-3rem;z-index:10;padding:.4rem .8rem;background:var(--bg);border:1px solid var(--line);border-radius:4px}
.skip:focus{top:.5rem}
.toc-toggle{font:inherit;padding:.2rem .6rem;border:1px solid var(--line);border-radius:4px;background:var(--bg);color:var(--fg)}
.whole{display:flex;gap:.75rem;font-size:.9rem}
.search{position:relative}
.suggest{position:absolute;top:100%;right:0;z-index:5;width:min(28rem,90vw);max-height:70vh;overflow:auto;margin-top:.25rem;padding:.5rem .75rem;background:var(--bg);border:1px solid var(--line);border-radius:4px;box-shadow:0 4px 12px rgba(0,0,0,.15)}
.suggest p{margin:0 0 .25rem;color:var(--muted);font-size:.9rem}
.suggest ul{list-style:none;margin:0;padding:0}
.suggest li{margin:.2rem 0}
.result-pages ul{list-style:none;display:flex;flex-wrap:wrap;gap:.5rem;padding:0}
.result-pages [aria-current]{font-weight:600}
.contents .more a{text-decoration:none;color:var(--muted)}
.contents .all{margin:.75rem 0 0;font-size:.9rem}
.reader{display:grid;grid-template-columns:16rem 1fr;grid-template-rows:auto 1fr;height:100vh}
.reader>.skip{grid-column:1/3}
.reader>.bar{grid-column:1/3;grid-row:1}
.reader>.contents{grid-column:1;grid-row:2;overflow:auto;padding:.75rem;border-right:1px solid var(--line);background:var(--panel)}
.reader>main{grid-column:2;grid-row:2;display:flex;flex-direction:column;min-width:0;min-height:0}
.reader.folded{grid-template-columns:0 1fr}
.reader.folded>.contents{display:none}
.crumbs ol{list-style:none;display:flex;flex-wrap:wrap;margin:0;padding:.4rem 1rem;font-size:.9rem;color:var(--muted)}
.crumbs li+li::before{content:"\203A";padding:0 .4rem}
.article{flex:1;width:100%;min-height:60vh;border:0;border-top:1px solid var(--line);border-bottom:1px solid var(--line);background:#fff}
.pager{display:flex;justify-content:space-between;gap:1rem;padding:.5rem 1rem}
.pager a{text-decoration:none}
.pager .next{margin-left:auto;text-align:right}
.results{padding-left:1.2rem}
.results li{margin:0 0 1rem}
.results p{margin:.2rem 0;color:var(--muted)}
.print-article{break-before:page}
.print-frame{display:block;width:100%;height:80vh;border:0}
@media (max-width:48rem){
.reader{display:flex;flex-direction:column;height:auto}
.reader>main{order:1}
.reader>.contents{order:2;border-right:0;border-top:1px solid var(--line)}
.js .reader>.contents{display:none}
.js .reader.toc-open>.contents{display:block;order:0;border-top:0;border-bottom:1px solid var(--line)}
.article{height:75vh}
.js .article{min-height:50vh}
.search{margin-left:0;width:100%}
.search input{flex:1;width:auto}
}
@media print{
.bar,.skip,.reader>.contents,.crumbs,.pager,.no-print,.suggest{display:none!important}
.reader{display:block;height:auto}
.article{border:0;height:auto;min-height:0}
.print .contents details>ul{display:block}
html,body{background:#fff;color:#000}
}
)css";
  return {kCss, sizeof kCss - 1};
}

}  // namespace qs::server
