/*
 * Turns page text into a tree of StencilNode objects and walks that tree to build an answer.
 * LoadStencil first looks in a cache shared by the process; on a miss it reads the file, lets
 * Parser split it at the double braces, and stores the result with stamps of the page and its
 * includes. ParseStencilText sends a program's text through the same Parser with a list of allowed
 * tags, without cache or directives. Tag names and parameters are resolved while parsing, so
 * RenderList passes numbers and prepared parameters to the renderer. Parse must be followed by
 * Finish, which finds blocks left open.
 */
#include "web/handler/stencil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>

namespace zep::web {

namespace {

struct FileStamp {
  std::string path;
  struct timespec modified {};
  off_t size = 0;
};

bool Stamp(const std::string& path, FileStamp* stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  stamp->path = path;
  stamp->modified = st.st_mtim;
  stamp->size = st.st_size;
  return true;
}

// A file that is gone or no longer a regular file counts as changed, because Stamp then fails.
// Nanoseconds are compared too, so a rewrite of equal size within the same second can still be
// noticed.
bool Unchanged(const FileStamp& stamp) {
  FileStamp now;
  return Stamp(stamp.path, &now) && now.size == stamp.size && now.modified.tv_sec == stamp.modified.tv_sec &&
         now.modified.tv_nsec == stamp.modified.tv_nsec;
}

// The file's bytes, read through one descriptor (at most 16 MiB).
bool ReadWhole(const std::string& path, std::string* text, FileStamp* stamp) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Size and time come from the open descriptor before the first read, so the stamp belongs to the
  // bytes being read. A later write then shows up as a difference in Unchanged.
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (16 << 20);
  if (ok) {
    text->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on at done.
    while (ok && done < text->size()) {
      ssize_t n = ::read(fd, text->data() + done, text->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;  // an error, or the file became shorter while it was read
      else done += static_cast<size_t>(n);
    }
    if (ok) {
      stamp->path = path;
      stamp->modified = st.st_mtim;
      stamp->size = st.st_size;
    }
  }
  ::close(fd);
  return ok;
}

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// "/a/b.srf" gives "/a", "/b.srf" gives "/" and a bare "b.srf" gives ".".
std::string Directory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The slash demanded after the root keeps "/srv/web2/a" out of "/srv/web", which a bare prefix
// test would let in. Both paths must already be resolved, since ".." parts are not looked at here.
// The root itself is not within, and an empty root refuses every path.
bool Within(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Builds the node tree with a stack of open blocks, whose top says where the next node goes. A
// null allowed list means a full page with directives; a list means a service program's text. The
// tag table, the list and the stencil are not copied, so they must outlive the parser.
class Parser {
 public:
  Parser(const StencilTagTable& tags, const std::vector<std::string>* allowed, Stencil* stencil)
      : tags_(tags), allowed_(allowed), stencil_(stencil) {
    stack_.push_back({&stencil->nodes, nullptr});
  }

  std::string root;
  std::vector<FileStamp> files;
  HTTP_CODE code = HTTP_SUCCESS;
  std::string error;

  // Includes call this again on the same stack_, so a block may open in one file and close in
  // another. The first "}}" after "{{" ends a tag, so a parameter cannot contain "}}". "a{{T}}b"
  // becomes text, tag, text.
  bool Parse(std::string_view text, const std::string& directory, int depth) {
    size_t at = 0;
    while (at < text.size()) {
      size_t open = text.find("{{", at);
      if (open == std::string_view::npos) {
        AddText(text.substr(at));
        break;
      }
      AddText(text.substr(at, open - at));
      size_t close = text.find("}}", open + 2);
      if (close == std::string_view::npos) {
        if (allowed_) {
          AddText(text.substr(open));
          break;
        }
        return Fail(StencilError::kBadStencil, "a tag is not closed with \"}}\"");
      }
      std::string_view whole = text.substr(open, close + 2 - open);
      if (!Element(Trim(text.substr(open + 2, close - open - 2)), whole, directory, depth)) return false;
      at = close + 2;
    }
    return true;
  }

  // The bottom frame has no block and is never popped, so a balanced page ends with exactly one
  // frame.
  bool Finish() {
    if (stack_.size() != 1)
      return Fail(StencilError::kBadStencil, stack_.back().block->kind == StencilNode::kIf
                                                 ? "an {{if}} block has no {{endif}}"
                                                 : "a {{while}} block has no {{endwhile}}");
    return true;
  }

 private:
  // list points at a vector inside block, and block points into its parent's vector. These
  // pointers stay valid because nodes are added to the top list alone: the parent's vector cannot
  // grow, and so move its nodes, while the block is open.
  struct Frame {
    std::vector<StencilNode>* list;
    StencilNode* block;
    bool inElse = false;
  };

  bool Fail(uint32_t subError, std::string why) {
    code = MakeHttpCode(500, subError);
    error = std::move(why);
    return false;
  }

  // Neighbouring runs are joined, so "a{{// note}}b" ends up as the single text node "ab".
  void AddText(std::string_view text) {
    if (text.empty()) return;
    std::vector<StencilNode>& list = *stack_.back().list;
    if (!list.empty() && list.back().kind == StencilNode::kText) {
      list.back().text += text;
      return;
    }
    StencilNode node;
    node.text = std::string(text);
    list.push_back(std::move(node));
  }

  static std::string_view Word(std::string_view content, std::string_view* rest) {
    size_t end = content.find_first_of(" \t\r\n(");
    std::string_view word = content.substr(0, end);
    *rest = end == std::string_view::npos ? std::string_view() : Trim(content.substr(end));
    return word;
  }

  // The keyword must be given in lower case, since only the page's letters are folded.
  static bool Is(std::string_view word, const char* keyword) {
    size_t n = std::char_traits<char>::length(keyword);
    if (word.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
    return true;
  }

  // A tag with its parameter: NAME or NAME(TEXT).
  bool ReadTag(std::string_view expression, StencilNode* node) {
    // The parameter runs from the first "(" to the last character, so inner parentheses are kept:
    // "Row(f(1))" passes "f(1)". "Row()" and "Row" both pass an empty text, and hasParameter tells
    // them apart.
    size_t paren = expression.find('(');
    std::string_view name = Trim(expression.substr(0, paren));
    bool hasParameter = paren != std::string_view::npos;
    std::string_view parameter;
    if (hasParameter) {
      if (expression.back() != ')') return Fail(StencilError::kBadStencil, "the parameter of a tag is not closed");
      parameter = expression.substr(paren + 1, expression.size() - paren - 2);
    }
    node->text = std::string(name);
    node->tag = tags_.FindTag(name);
    if (node->tag < 0) return Fail(StencilError::kBadStencil, "the page names the unknown tag \"" + node->text + "\"");
    // Parsing here, once per load, means a bad parameter fails the whole page with the table's own
    // code instead of failing in the middle of a rendering.
    HTTP_CODE parsed = tags_.ParseParameter(node->tag, parameter, hasParameter, &node->parameter);
    if (parsed != HTTP_SUCCESS) {
      code = parsed;
      error = "the parameter of the tag \"" + node->text + "\" is not valid";
      return false;
    }
    return true;
  }

  // Ignores the parameter and the case of the name. Call it only when allowed_ is set, as it is
  // used without a test.
  bool Allowed(std::string_view expression) const {
    std::string_view name = Trim(expression.substr(0, expression.find('(')));
    for (const std::string& tag : *allowed_)
      if (tag.size() == name.size() && std::equal(tag.begin(), tag.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return true;
    return false;
  }

  bool Element(std::string_view content, std::string_view whole, const std::string& directory, int depth) {
    // This test stands before the directives so that a program's text cannot include files, open
    // blocks or name a handler. stack_ therefore keeps its one frame, and Finish succeeds for such
    // a text.
    if (allowed_) {
      // A text of the service program: only the tags it may use are tags, all else is text.
      if (content.empty() || !Allowed(content)) {
        AddText(whole);
        return true;
      }
      return AddTag(content);
    }
    if (content.substr(0, 2) == "//") return true;
    std::string_view rest;
    std::string_view word = Word(content, &rest);
    if (Is(word, "handler")) {
      // Only the page itself names its handler; the same directive in an included file is dropped.
      if (depth == 0) stencil_->handler = std::string(rest);
      return true;
    }
    if (Is(word, "subhandler")) return Fail(StencilError::kBadStencil, "{{subhandler}} is not supported");
    // Depth is not tested here, so an include can override the page and the last value read
    // counts. A text that is no number gives 0.
    if (Is(word, "codepage") || Is(word, "locale")) {
      (Is(word, "codepage") ? stencil_->codePage : stencil_->locale) = std::atoi(std::string(rest).c_str());
      return true;
    }
    if (Is(word, "include")) return Include(rest, directory, depth);
    if (Is(word, "if") || Is(word, "while")) {
      StencilNode node;
      node.kind = Is(word, "if") ? StencilNode::kIf : StencilNode::kWhile;
      if (rest.empty()) return Fail(StencilError::kBadStencil, "a condition names no tag");
      if (!ReadTag(rest, &node)) return false;
      std::vector<StencilNode>& list = *stack_.back().list;
      // The node is stored first and the frame then points at the stored one; pointers to the
      // local node would dangle once this block is left.
      list.push_back(std::move(node));
      stack_.push_back({&list.back().body, &list.back()});
      return true;
    }
    if (Is(word, "else")) {
      Frame& top = stack_.back();
      // inElse refuses a second else of the same block; the other tests refuse one at the top
      // level or directly in a while.
      if (!top.block || top.block->kind != StencilNode::kIf || top.inElse)
        return Fail(StencilError::kBadStencil, "an {{else}} stands outside an {{if}} block");
      top.inElse = true;
      top.list = &top.block->otherwise;
      return true;
    }
    if (Is(word, "endif") || Is(word, "endwhile")) {
      StencilNode::Kind kind = Is(word, "endif") ? StencilNode::kIf : StencilNode::kWhile;
      // Only the innermost block can be closed, so an endwhile inside an open if is refused.
      if (!stack_.back().block || stack_.back().block->kind != kind)
        return Fail(StencilError::kBadStencil, "{{" + std::string(word) + "}} closes no block");
      stack_.pop_back();
      return true;
    }
    return AddTag(content);
  }

  bool AddTag(std::string_view content) {
    StencilNode node;
    node.kind = StencilNode::kTag;
    if (!ReadTag(content, &node)) return false;
    stack_.back().list->push_back(std::move(node));
    return true;
  }

  bool Include(std::string_view name, const std::string& directory, int depth) {
    std::string file(Trim(name));
    if (file.size() >= 2 && (file.front() == '"' || file.front() == '\'') && file.back() == file.front())
      file = file.substr(1, file.size() - 2);
    if (file.empty()) return Fail(StencilError::kBadStencil, "{{include}} names no file");
    // The page has depth 0 and its direct includes 1, so depth 8 is still read and depth 9 is
    // refused. This also stops a file that includes itself.
    if (depth + 1 > kMaxIncludeDepth) return Fail(StencilError::kBadStencil, "includes are nested too deeply");
    std::replace(file.begin(), file.end(), '\\', '/');
    std::string joined = file.front() == '/' ? root + file : directory + "/" + file;
    char resolved[PATH_MAX];
    // realpath resolves links and ".." parts and fails for a missing file, so Within judges the
    // real place. The resolved path is also the one that is read and stamped.
    if (!::realpath(joined.c_str(), resolved) || !Within(resolved, root))
      return Fail(StencilError::kBadStencil, "the include \"" + file + "\" is not a file of the web root");
    std::string text;
    FileStamp stamp;
    if (!ReadWhole(resolved, &text, &stamp))
      return Fail(StencilError::kBadStencil, "the include \"" + file + "\" cannot be read");
    files.push_back(stamp);
    return Parse(text, Directory(resolved), depth + 1);
  }

  const StencilTagTable& tags_;
  const std::vector<std::string>* allowed_;
  Stencil* stencil_;
  std::vector<Frame> stack_;
};

// The first result other than HTTP_SUCCESS goes up through the nested lists, so HTTP_S_FALSE from
// a plain tag inside a loop ends the page, not just the loop. Text appended before that stays in
// out.
HTTP_CODE RenderList(const std::vector<StencilNode>& list, StencilRenderer& renderer, std::string* out) {
  for (const StencilNode& node : list) {
    switch (node.kind) {
      case StencilNode::kText:
        *out += node.text;
        break;
      case StencilNode::kTag:
        if (HTTP_CODE code = renderer.RenderTag(node.tag, node.parameter, out); code != HTTP_SUCCESS) return code;
        break;
      case StencilNode::kIf: {
        // The condition's tag also gets out, so anything it writes stands ahead of the chosen
        // branch. HTTP_S_FALSE picks otherwise, which is empty when there is no else.
        HTTP_CODE condition = renderer.RenderTag(node.tag, node.parameter, out);
        if (condition != HTTP_SUCCESS && condition != HTTP_S_FALSE) return condition;
        HTTP_CODE code = RenderList(condition == HTTP_SUCCESS ? node.body : node.otherwise, renderer, out);
        if (code != HTTP_SUCCESS) return code;
        break;
      }
      case StencilNode::kWhile:
        // A condition that stays true ends here after kMaxLoopRounds rounds, and rendering goes on
        // behind the block without an error.
        for (int round = 0; round < kMaxLoopRounds; ++round) {
          HTTP_CODE condition = renderer.RenderTag(node.tag, node.parameter, out);
          if (condition == HTTP_S_FALSE) break;
          if (condition != HTTP_SUCCESS) return condition;
          if (HTTP_CODE code = RenderList(node.body, renderer, out); code != HTTP_SUCCESS) return code;
        }
        break;
    }
  }
  return HTTP_SUCCESS;
}

struct CacheEntry {
  std::vector<FileStamp> files;
  std::shared_ptr<const Stencil> stencil;
};

// Guards cache, but not the stencils: they are const and shared, so a request can finish rendering
// one whose entry another thread has replaced.
std::mutex cacheLock;
std::map<std::string, CacheEntry> cache;

}  // namespace

HTTP_CODE Stencil::Render(StencilRenderer& renderer, std::string* out) const { return RenderList(nodes, renderer, out); }

StencilLoad LoadStencil(const std::string& path, const std::string& root, const StencilTagTable& tags) {
  StencilLoad load;
  {
    std::lock_guard lock(cacheLock);
    auto it = cache.find(path);
    if (it != cache.end() && std::all_of(it->second.files.begin(), it->second.files.end(), Unchanged)) {
      load.stencil = it->second.stencil;
      return load;
    }
  }
  // Reading and parsing run without the lock, so a slow page does not hold up others. Two threads
  // may parse the same page at once; the entry stored last stays.
  auto stencil = std::make_shared<Stencil>();
  Parser parser(tags, nullptr, stencil.get());
  char resolvedRoot[PATH_MAX];
  // A root that cannot be resolved becomes empty. Within then refuses each include, while a page
  // without includes still loads.
  parser.root = ::realpath(root.c_str(), resolvedRoot) ? resolvedRoot : "";
  std::string text;
  FileStamp stamp;
  if (!ReadWhole(path, &text, &stamp)) {
    load.code = MakeHttpCode(404);
    load.error = "the page cannot be read";
    return load;
  }
  parser.files.push_back(stamp);
  if (!parser.Parse(text, Directory(path), 0) || !parser.Finish()) {
    load.code = parser.code;
    load.error = parser.error;
    return load;
  }
  // Failures have returned by now, so a failed page is not cached and is read again at the next
  // call.
  load.stencil = stencil;
  std::lock_guard lock(cacheLock);
  cache[path] = {std::move(parser.files), stencil};
  return load;
}

StencilLoad ParseStencilText(std::string_view text, const StencilTagTable& tags,
                             const std::vector<std::string>& allowed) {
  StencilLoad load;
  auto stencil = std::make_shared<Stencil>();
  Parser parser(tags, &allowed, stencil.get());
  if (!parser.Parse(text, ".", 0) || !parser.Finish()) {
    load.code = parser.code;
    load.error = parser.error;
    return load;
  }
  load.stencil = stencil;
  return load;
}

}  // namespace zep::web
