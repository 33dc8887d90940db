/*
 * Keeps the page's script and style as constants in the program and hands out views of them, which
 * stay valid for the whole run. The same bytes are hashed for the page policy and written into the
 * page, so a change here reaches both. That holds only while the page writes them unaltered.
 */
#include "collector/report/page_assets.h"

namespace cv::report {

namespace {

// A click swaps the shown text with the stored one, so a second click restores the page and the
// script needs no words of its own. Setting textContent removes child elements, so data-el belongs
// only on elements holding plain text. The button is looked up at once, hence the script must
// stand after it in the page. The new language is worked out before lang changes: "en" leads to
// Greek. The line break before the closing delimiter is part of the hashed text.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  var button = document.getElementById("language");
  function trade(selector, read, write) {
    var nodes = document.querySelectorAll(selector);
    for (var i = 0; i < nodes.length; i++) {
      var node = nodes[i];
      var other = node.getAttribute(read.attribute);
      node.setAttribute(read.attribute, write(node, other));
    }
  }
  function switchLanguage() {
    var greek = document.documentElement.lang !== "el";
    trade("[data-el]", { attribute: "data-el" }, function (node, other) {
      var shown = node.textContent;
      node.textContent = other;
      return shown;
    });
    trade("[data-el-title]", { attribute: "data-el-title" }, function (node, other) {
      var shown = node.getAttribute("title");
      node.setAttribute("title", other);
      return shown;
    });
    document.documentElement.lang = greek ? "el" : "en";
    button.textContent = greek ? "EN" : "\u0395\u039b";
  }
  button.addEventListener("click", switchLanguage);
})();
)JS";

// Rules bind to the page by class name alone. A kind cell takes its class from evidenceStateName,
// so a state renamed there loses its colour here without any error.
constexpr std::string_view kStyle =
    R"CSS(body{font:14px/1.4 "Segoe UI",Tahoma,sans-serif;margin:0 20px 40px;color:#1d2733;background:#f4f6f8}
header{display:flex;align-items:center;justify-content:space-between;border-bottom:2px solid #23415f;margin-bottom:12px}
h1{font-size:22px;margin:14px 0 8px;color:#23415f}h2{font-size:17px;margin:22px 0 8px;color:#23415f}
#language{font:inherit;font-weight:bold;padding:4px 14px;border:1px solid #23415f;background:#fff;color:#23415f;cursor:pointer}
table{border-collapse:collapse;background:#fff;margin:4px 0 10px}th,td{border:1px solid #c9d2dc;padding:3px 7px;text-align:left;vertical-align:top}
th{background:#e3e9ef;font-weight:600}td.n{text-align:right}
.sid{font-family:Consolas,"DejaVu Sans Mono",monospace}
.accepted{background:#e2f3e5;color:#185c27}.pending{background:#fff4d6;color:#7a5300}.held{background:#fbe1e1;color:#8a1c1c}
.not_produced{color:#6b7785}.not_applicable{color:#9aa5b1}
details{margin:4px 0}summary{cursor:pointer;font-weight:600;padding:3px 0}
.damaged{color:#8a1c1c}.note{color:#4a5866}
svg{background:#fff;border:1px solid #c9d2dc;display:block;margin:4px 0}svg.flight{width:400px;height:auto}
svg text{font:11px sans-serif;fill:#4a5866}
.altitude{fill:none;stroke:#2f6db5;stroke-width:1.5}.speed{fill:none;stroke:#d08a1e;stroke-width:1.5}
.axis{fill:none;stroke:#9aa5b1;stroke-width:1}.kill{stroke:#1f8a3a;fill:#1f8a3a}.loss{stroke:#c0392b;fill:#c0392b}
.crash{stroke:#6c3483;fill:#6c3483}.day-bar{fill:#9fbbd8}.kills{fill:none;stroke:#1f8a3a;stroke-width:1.5}
.losses{fill:none;stroke:#c0392b;stroke-width:1.5}
.dot-kills{fill:#1f8a3a}.dot-losses{fill:#c0392b}
ol.marks{margin:2px 0;padding-left:22px}
)CSS";

}  // namespace

std::string_view pageScript() { return kScript; }
std::string_view pageStyle() { return kStyle; }

}  // namespace cv::report
