/*
 * Holds the HTML of the trace, error and credits pages as constants and hands it out by resource
 * number through LoadHtmlResource. The four name-and-value sections share one table, which
 * PairTable copies and titles on request. The other $NAME$ markers stay in the returned text for
 * the caller to replace.
 */
#include "web/handler/handler_resources.h"

namespace zep::web {

namespace {

// The class names trace, reg and alt are used by the tables below, so a rename must be made in
// both places.
constexpr const char* kStyle = R"(<style type="text/css">
table.trace { border-collapse: collapse; width: 100%; font-family: Verdana, sans-serif; font-size: 8pt; }
table.trace th { background: #336; color: #fff; text-align: left; padding: 2px 4px; }
table.trace td { padding: 2px 4px; vertical-align: top; }
tr.reg { background: #fff; }
tr.alt { background: #eef; }
</style>
)";

constexpr const char* kRequest = R"(<table class="trace"><tr><th colspan="2">Request Details</th></tr>
<tr class="reg"><td>Session ID</td><td>$SESSIONID$</td></tr>
<tr class="alt"><td>Session path</td><td>$SESSIONPATH$</td></tr>
<tr class="reg"><td>Request type</td><td>$REQTYPE$</td></tr>
<tr class="alt"><td>Content type</td><td>$CONTENTTYPE$</td></tr>
<tr class="reg"><td>Time of request</td><td>$TIME$</td></tr>
<tr class="alt"><td>Status code</td><td>$STATUS$</td></tr>
</table>
)";

constexpr const char* kHeader = "<h3>Trace Output</h3>\n";

// The row with the markers sits inside an HTML comment, so a browser shows no stray row if the
// text is sent as it is. The comment delimiters mark off the part that stands for one row.
constexpr const char* kTraceTable = R"(<table class="trace"><tr><th colspan="4">Trace Information</th></tr>
<tr><th>Category</th><th>Message</th><th>From First(s)</th><th>From Last(s)</th></tr>
<!--<tr class="$CLASS$"><td>$CATEGORY$</td><td>$TEXT$</td><td>$TOTAL$</td><td>$ELAPSED$</td></tr>
--></table>
)";

// Has two columns where the trace table has four, so its row carries no $TOTAL$ or $ELAPSED$.
// $TITLE$ must stay in the text, because PairTable replaces it without checking that it was found.
constexpr const char* kPairTable = R"(<table class="trace"><tr><th colspan="2">$TITLE$</th></tr>
<tr><th>Name</th><th>Value</th></tr>
<!--<tr class="$CLASS$"><td>$CATEGORY$</td><td>$TEXT$</td></tr>
--></table>
)";

constexpr const char* kErrorPage = R"(<html><head><title>Velmora&#8482; Quillmere Error</title>
<style type="text/css">body { font-family: Verdana; font-size: 8pt; } a { color: red; }</style></head>
<body><table width="600"><tr><td>
<h1>Velmora&#8482; Quillmere Error</h1>
<p>An error occurred while ZEP was processing your request.</p>
<p>Additional information is below.</p>
<hr />
<p><b>$MSG$</b></p>
<hr />
<p><i>$URL$</i></p>
</td></tr></table></body></html>
)";

constexpr const char* kCredits = R"(<html><head><title>ZepHandler</title></head>
<body><h2>ZepHandler</h2><p>The request handler of the ZEP web server extension.</p></body></html>
)";

std::string PairTable(const char* title) {
  // Works on a copy, so the shared constant stays a template. The 7 is the length of "$TITLE$"; if
  // the marker were missing, replace would throw std::out_of_range.
  std::string table = kPairTable;
  table.replace(table.find("$TITLE$"), 7, title);
  return table;
}

}  // namespace

// Each call builds a new string, so the caller may edit the result freely. An unknown number, such
// as 208, gives an empty string and no error.
std::string LoadHtmlResource(int number) {
  switch (number) {
    case kTraceStyleResource: return kStyle;
    case kTraceRequestResource: return kRequest;
    case kTraceHeaderResource: return kHeader;
    case kTraceInformationResource: return kTraceTable;
    case kTraceServerVariablesResource: return PairTable("Server Variables");
    case kTraceQueryResource: return PairTable("Query String Parameters");
    case kTraceFormResource: return PairTable("Form Variables");
    case kTraceCookiesResource: return PairTable("Cookies");
    case kErrorPageResource: return kErrorPage;
    case kCreditsResource: return kCredits;
    default: return "";
  }
}

}  // namespace zep::web
