#pragma once
// The stencil engine: an .srf page read once into text runs, replacement tags, conditions and
// loops, and rendered per request through the tags of its handler. A page is kept by path with
// the modification times and sizes of its file and its includes, and read again when one of
// them changes.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/isapi/framework/interfaces.h"

namespace zep::web {

// A tag's false answer: a false condition, or, outside a condition, the end of the page's
// rendering at that tag.
inline constexpr HTTP_CODE HTTP_S_FALSE = MakeHttpCode(0, 28);

// Sub-errors of 500 answers for pages that do not load.
namespace StencilError {
inline constexpr uint32_t kOutOfMemory = 9;
inline constexpr uint32_t kBadParameter = 10;  // a tag's parameter does not parse
inline constexpr uint32_t kBadStencil = 11;    // unknown tag, unbalanced block, include refused
}  // namespace StencilError

// The tags a stencil may call, and the parsers of their parameters (run when a page loads).
class StencilTagTable {
 public:
  virtual ~StencilTagTable() = default;
  // The tag's number, or -1 when the table has no tag of that name.
  virtual int FindTag(std::string_view name) const = 0;
  // The parameter as the tag takes it; HTTP_SUCCESS or the failure code of the page.
  virtual HTTP_CODE ParseParameter(int tag, std::string_view text, bool hasParameter, std::string* parsed) const = 0;
};

// What renders the tags of one request.
class StencilRenderer {
 public:
  virtual ~StencilRenderer() = default;
  // HTTP_SUCCESS, HTTP_S_FALSE or an HTTP failure code that ends the request.
  virtual HTTP_CODE RenderTag(int tag, const std::string& parameter, std::string* out) = 0;
};

struct StencilNode {
  enum Kind { kText, kTag, kIf, kWhile } kind = kText;
  std::string text;  // the text of a run; the name of a tag
  int tag = -1;
  std::string parameter;
  std::vector<StencilNode> body, otherwise;
};

class Stencil {
 public:
  // The page's nodes; with "{{handler ...}}" the page names its handler library and handler.
  std::vector<StencilNode> nodes;
  std::string handler;
  int codePage = 0, locale = 0;

  // Renders into out. HTTP_SUCCESS, HTTP_S_FALSE when a tag stopped the page, or the failure
  // code of a tag.
  HTTP_CODE Render(StencilRenderer& renderer, std::string* out) const;
};

struct StencilLoad {
  std::shared_ptr<const Stencil> stencil;
  HTTP_CODE code = HTTP_SUCCESS;
  std::string error;  // why the page did not load
};

// Reads the stencil at path, whose includes must lie within root (an absolute directory), or
// takes it from the cache when none of its files has changed.
StencilLoad LoadStencil(const std::string& path, const std::string& root, const StencilTagTable& tags);

// Parses a text (a service program's answer) as a stencil of the tags named by allowed: any
// other tag and every directive stay in the text as they are written.
StencilLoad ParseStencilText(std::string_view text, const StencilTagTable& tags,
                             const std::vector<std::string>& allowed);

// The greatest depth of includes within includes.
inline constexpr int kMaxIncludeDepth = 8;
// The most rounds of one while block in a rendering.
inline constexpr int kMaxLoopRounds = 10000;

}  // namespace zep::web
