/*
 * Turns filter expression text into a binary filter tree block, and checks and reads such blocks.
 * The TExprParser constructor runs three stages in order. Lex splits the text into tokens. Parser
 * builds an Ast by recursive descent, resolving field names against the schema as it goes. Emitter
 * types each constant after the field it is compared with, and writes nodes and literals into a
 * block behind a 16-bit header. ExprTreeReader::Check validates a block's header, bounds, links
 * and depth before the reader's constructor and accessors, which assume it passed, take offsets
 * from it.
 */
#include "platform/class_library/expr_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/text/date_time.h"

namespace platform {

// Maps a field-type ordinal onto the type the filter tree evaluates it as, reusing the ordinal as
// an ExprType value. Negative or out-of-range ordinals, cursors, references, data sets, variants
// and interfaces give kUnknown, which the parser refuses as a field. Currency folds into float,
// auto-increment into integer, the memo and binary kinds into blob, and fixed and wide characters
// into string. Any other ordinal comes back as itself, e.g. kDate stays kDate.
ExprType ExprTypeOfFieldType(int ordinal) {
  if (ordinal < 0 || ordinal > static_cast<int>(ExprType::kFMTBcd)) {
    return ExprType::kUnknown;
  }
  ExprType t = static_cast<ExprType>(ordinal);
  switch (t) {
    case ExprType::kCurrency:
      return ExprType::kFloat;
    case ExprType::kAutoInc:
      return ExprType::kInteger;
    case ExprType::kBlob:
    case ExprType::kMemo:
    case ExprType::kGraphic:
    case ExprType::kFmtMemo:
    case ExprType::kParadoxOle:
    case ExprType::kDBaseOle:
    case ExprType::kTypedBinary:
    case ExprType::kOraBlob:
    case ExprType::kOraClob:
      return ExprType::kBlob;
    case ExprType::kFixedChar:
    case ExprType::kWideString:
      return ExprType::kString;
    case ExprType::kCursor:
    case ExprType::kReference:
    case ExprType::kDataSet:
    case ExprType::kVariant:
    case ExprType::kInterface:
    case ExprType::kIDispatch:
      return ExprType::kUnknown;
    default:
      return t;
  }
}

// Number of 16-bit words after a node's fixed part. The checker, the reader and the emitter all
// size nodes by this, so they agree on layout. As emitted: unary holds its operand; binary holds
// left and right; compare holds a case flag, a partial length and two operands; field holds a
// field number and a name offset; constant holds a type, a byte count and a literal offset;
// function holds a name offset and its first argument element; list element holds an item and the
// next element. -1 marks an unknown class.
int ExprNodeWordCount(uint32_t node_class) {
  switch (node_class) {
    case static_cast<uint32_t>(ExprNodeClass::kUnary):
      return 1;
    case static_cast<uint32_t>(ExprNodeClass::kBinary):
      return 2;
    case static_cast<uint32_t>(ExprNodeClass::kCompare):
      return 4;
    case static_cast<uint32_t>(ExprNodeClass::kField):
      return 2;
    case static_cast<uint32_t>(ExprNodeClass::kConstant):
      return 3;
    case static_cast<uint32_t>(ExprNodeClass::kFunction):
      return 2;
    case static_cast<uint32_t>(ExprNodeClass::kListElement):
      return 2;
    default:
      return -1;
  }
}

// Validates a whole block before an ExprTreeReader is built on it. The header words must agree
// with each other and with the span. For example, a 40-byte node area puts the literal area
// exactly 40 bytes past the header, and the stored block size must equal the span's length. The
// walk then starts at node offset 0, the root, and follows every operand link, so each reachable
// node is bounds-checked once.
Status ExprTreeReader::Check(std::span<const uint8_t> data) {
  if (data.size() < kExprHeaderSize) {
    return Status::Corruption("filter tree shorter than its header");
  }
  if (data.size() > kExprMaxBlockSize) {
    return Status::Corruption("filter tree larger than 65535 bytes");
  }
  if (LoadLe16(data.data() + kExprHeaderVersionOffset) != kExprTreeVersion) {
    return Status::Corruption("unknown filter tree version");
  }
  size_t block_size = LoadLe16(data.data() + kExprHeaderBlockSizeOffset);
  size_t node_area = LoadLe16(data.data() + kExprHeaderNodeAreaSizeOffset);
  size_t literal_start = LoadLe16(data.data() + kExprHeaderLiteralStartOffset);
  if (block_size != data.size() ||
      literal_start != kExprHeaderSize + node_area ||
      literal_start > data.size()) {
    return Status::Corruption("filter tree header does not match its size");
  }
  std::span<const uint8_t> nodes = data.subspan(kExprHeaderSize, node_area);
  // Every reachable node once; an explicit stack keeps hostile nesting off
  // the call stack.
  std::vector<bool> visited(node_area, false);
  struct Pending {
    size_t offset;
    int depth;
  };
  // Depth counts nodes from the root, which is 1. It is held to the same kExprMaxDepth the emitter
  // checks, so trees the emitter writes pass here.
  std::vector<Pending> stack{{0, 1}};
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    if (p.depth > kExprMaxDepth) {
      return Status::Corruption("filter tree nested too deeply");
    }
    // Checked before the class word is read, since the offset comes from a link stored in the
    // block itself.
    if (p.offset + kExprNodeFixedSize > node_area) {
      return Status::Corruption("filter tree node outside the node area");
    }
    // Marking start offsets rejects shared and cyclic links. That also ends the loop: at most
    // node_area distinct offsets can be expanded before a repeat fails.
    if (visited[p.offset]) {
      return Status::Corruption("filter tree node reached twice");
    }
    visited[p.offset] = true;
    uint32_t cls = LoadLe32(nodes.data() + p.offset) & kExprCodeMask;
    int words = ExprNodeWordCount(cls);
    if (words < 0) continue;  // the evaluator reports the class
    // End of the word part; e.g. a binary node ends kExprNodeFixedSize + 4 bytes past its start.
    size_t end = p.offset + kExprNodeFixedSize + 2 * static_cast<size_t>(words);
    if (end > node_area) {
      return Status::Corruption("filter tree node outside the node area");
    }
    auto word = [&](int i) -> size_t {
      return LoadLe16(nodes.data() + p.offset + kExprNodeFixedSize +
                      2 * static_cast<size_t>(i));
    };
    switch (static_cast<ExprNodeClass>(cls)) {
      case ExprNodeClass::kUnary:
        stack.push_back({word(0), p.depth + 1});
        break;
      case ExprNodeClass::kBinary:
        stack.push_back({word(0), p.depth + 1});
        stack.push_back({word(1), p.depth + 1});
        break;
      // Words 0 and 1 of a compare node are the case flag and the partial length, not links, so
      // only the operands in words 2 and 3 are followed.
      case ExprNodeClass::kCompare:
        stack.push_back({word(2), p.depth + 1});
        stack.push_back({word(3), p.depth + 1});
        break;
      // A zero argument link means no arguments. Offset 0 is always the root, so no argument can
      // sit there.
      case ExprNodeClass::kFunction:
        if (word(1) != 0) stack.push_back({word(1), p.depth + 1});
        break;
      case ExprNodeClass::kListElement: {
        // The item sits one level below its element.
        stack.push_back({word(0), p.depth + 1});
        size_t next = word(1);
        if (next == 0) break;
        // Bounds-checked here because the next element's class word is read below, before that
        // element is popped.
        if (next + kExprNodeFixedSize > node_area) {
          return Status::Corruption("filter tree node outside the node area");
        }
        // The chain goes on only through list elements; the links do not
        // nest.
        if ((LoadLe32(nodes.data() + next) & kExprCodeMask) ==
            static_cast<uint32_t>(ExprNodeClass::kListElement)) {
          stack.push_back({next, p.depth});
        }
        break;
      }
      default:
        break;  // field and constant nodes are leaves
    }
  }
  return Status::Ok();
}

// Relies on Check having passed, so literal_start lies between the header end and the block end.
// Node offsets count from the start of the node area, and literal offsets from the start of the
// literal area.
ExprTreeReader::ExprTreeReader(std::span<const uint8_t> data) {
  size_t literal_start = LoadLe16(data.data() + kExprHeaderLiteralStartOffset);
  nodes_ = data.subspan(kExprHeaderSize, literal_start - kExprHeaderSize);
  literals_ = data.subspan(literal_start);
}

// Only the fixed part is required; Node reads as many words as fit.
bool ExprTreeReader::HasNode(uint16_t offset) const {
  return offset + kExprNodeFixedSize <= nodes_.size();
}

// Words past the node area, and all words of an unknown class (word count -1), stay at ExprNode's
// defaults.
ExprNode ExprTreeReader::Node(uint16_t offset) const {
  ExprNode n;
  if (!HasNode(offset)) return n;  // class 0: reported as out of range
  n.node_class = LoadLe32(nodes_.data() + offset) & kExprCodeMask;
  n.op = LoadLe32(nodes_.data() + offset + 4) & kExprCodeMask;
  int words = ExprNodeWordCount(n.node_class);
  for (int i = 0; i < words; ++i) {
    size_t at = offset + kExprNodeFixedSize + 2 * static_cast<size_t>(i);
    if (at + 2 > nodes_.size()) break;
    n.words[static_cast<size_t>(i)] = LoadLe16(nodes_.data() + at);
  }
  return n;
}

// Reads a zero-terminated text starting at a literal offset; e.g. bytes 'a', 'b', 0 at that offset
// give "ab". The terminator must lie inside the literal area. The view points into the block, so
// it lives only as long as the block's bytes.
Result<std::string_view> ExprTreeReader::LiteralText(uint16_t offset) const {
  if (offset >= literals_.size()) {
    return Status::Corruption("filter tree literal outside the literal area");
  }
  std::span<const uint8_t> rest = literals_.subspan(offset);
  const uint8_t* zero =
      static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  if (zero == nullptr) {
    return Status::Corruption("filter tree text without its terminating zero");
  }
  return std::string_view(reinterpret_cast<const char*>(rest.data()),
                          static_cast<size_t>(zero - rest.data()));
}

Result<std::span<const uint8_t>> ExprTreeReader::LiteralBytes(
    uint16_t offset, size_t size) const {
  // Written as size > remaining rather than offset + size > total, so a large size cannot wrap. An
  // offset equal to the area's size passes only with size 0 and gives an empty span.
  if (offset > literals_.size() || size > literals_.size() - offset) {
    return Status::Corruption("filter tree literal outside the literal area");
  }
  return literals_.subspan(offset, size);
}

namespace {

// Every lexing, parsing and emitting error leaves through this as an EDatabaseError, out of the
// TExprParser constructor.
[[noreturn]] void Fail(const std::string& message) {
  throw EDatabaseError(message);
}

// Deepest nesting of parentheses, NOT and signs in the text; the descent
// uses a handful of frames per level.
constexpr int kMaxSyntaxNesting = 100;

// ---------------------------------------------------------------- lexer

enum class Tok {
  kEnd,
  kName,        // bare name or keyword
  kQuotedName,  // [name] or "name"
  kText,        // 'text'
  kNumber,
  kLParen,
  kRParen,
  kComma,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kPlus,
  kMinus,
  kStar,
  kSlash,
};

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;
  // Byte offset of the token's first character; messages add 1 to report 1-based positions.
  size_t pos = 0;
};

// Bytes 0x80 and above count as letters, so names in multi-byte encodings lex as one name.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c >= 0x80;
}
// A '.' inside a name keeps a qualified name such as Orders.Total as one token.
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.';
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Ignores case for ASCII letters only; other bytes must match exactly. Keywords and TRUE, FALSE
// and NULL are matched with this.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Always ends the list with kEnd at the text's length, so the parser's lookahead has a sentinel.
// Every byte up to space, control characters included, separates tokens. A sign is never part of a
// number; the parser folds it in.
std::vector<Token> Lex(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto add = [&](Tok k, std::string t, size_t pos) {
    out.push_back(Token{k, std::move(t), pos});
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= ' ') {
      ++i;
      continue;
    }
    size_t start = i;
    // Inside a string a doubled quote stands for one quote: 'it''s' gives it's.
    if (c == '\'') {
      std::string text;
      ++i;
      for (;;) {
        if (i >= s.size()) Fail("Unterminated string constant in filter");
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            text.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text.push_back(s[i++]);
      }
      add(Tok::kText, std::move(text), start);
    } else if (c == '[' || c == '"') {
      // Quoted names have no escape and run to the first closing character. So [a]b] gives the
      // name a and leaves "b]" to be lexed.
      char close = c == '[' ? ']' : '"';
      size_t end = s.find(close, i + 1);
      if (end == std::string_view::npos)
        Fail("Unterminated field name in filter");
      std::string name(s.substr(i + 1, end - i - 1));
      if (name.empty()) Fail("Empty field name in filter");
      add(Tok::kQuotedName, std::move(name), start);
      i = end + 1;
    } else if (IsDigit(c) || (c == '.' && i + 1 < s.size() &&
                              IsDigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      // An exponent is taken only when a digit follows: "1e5" is one number, while "1e" lexes as 1
      // followed by the name e. A leading '.' starts a number only before a digit, as in .5.
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && IsDigit(static_cast<unsigned char>(s[j]))) {
          i = j;
          while (i < s.size() && IsDigit(static_cast<unsigned char>(s[i]))) ++i;
        }
      }
      add(Tok::kNumber, std::string(s.substr(start, i - start)), start);
    } else if (IsNameStart(c)) {
      while (i < s.size() && IsNameChar(static_cast<unsigned char>(s[i]))) ++i;
      // Keywords come out as plain names; the parser tells them apart.
      add(Tok::kName, std::string(s.substr(start, i - start)), start);
    } else {
      ++i;
      switch (c) {
        case '(':
          add(Tok::kLParen, "(", start);
          break;
        case ')':
          add(Tok::kRParen, ")", start);
          break;
        case ',':
          add(Tok::kComma, ",", start);
          break;
        case '=':
          add(Tok::kEq, "=", start);
          break;
        case '+':
          add(Tok::kPlus, "+", start);
          break;
        case '-':
          add(Tok::kMinus, "-", start);
          break;
        case '*':
          add(Tok::kStar, "*", start);
          break;
        case '/':
          add(Tok::kSlash, "/", start);
          break;
        case '<':
          // Two-character operators are matched first: "<>" is not equal, "<=" is less or equal.
          if (i < s.size() && s[i] == '>') {
            ++i;
            add(Tok::kNe, "<>", start);
          } else if (i < s.size() && s[i] == '=') {
            ++i;
            add(Tok::kLe, "<=", start);
          } else {
            add(Tok::kLt, "<", start);
          }
          break;
        case '>':
          if (i < s.size() && s[i] == '=') {
            ++i;
            add(Tok::kGe, ">=", start);
          } else {
            add(Tok::kGt, ">", start);
          }
          break;
        default:
          Fail("Invalid character in filter at position " +
               std::to_string(start + 1));
      }
    }
  }
  out.push_back(Token{Tok::kEnd, "", s.size()});
  return out;
}

// ---------------------------------------------------------------- syntax

enum class ConstKind { kText, kNumber, kBoolean, kNull };

// One parsed node. kUnary and kBinary use op and children. kConst uses const_kind with text or
// value. kFunction keeps its name in text and its arguments as children. kList holds the items of
// an IN list. Field and constant nodes never pass Finish, so they keep depth 1.
struct Ast {
  enum class Kind { kField, kConst, kUnary, kBinary, kFunction, kList };
  Kind kind;
  ExprOperator op = ExprOperator::kConstant;
  // kField
  ExprFieldInfo field;
  // kConst
  ConstKind const_kind = ConstKind::kText;
  std::string text;    // text, number literal, or function name
  bool value = false;  // kBoolean
  std::vector<std::unique_ptr<Ast>> children;  // operands, args, list items
  int depth = 1;  // nodes on the longest path down from here
};

using AstPtr = std::unique_ptr<Ast>;

AstPtr MakeAst(Ast::Kind kind) {
  auto a = std::make_unique<Ast>();
  a->kind = kind;
  return a;
}

// Records the depth of a node whose children are in place. Left-deep
// chains ("a + b + c + ...") are built in loops, so the syntax nesting limit
// does not bound them; this does, before anything recurses over the tree.
AstPtr Finish(AstPtr a) {
  // Example: children of depth 3 and 5 give depth 6, which is refused if 8 exceeds kExprMaxDepth.
  int deepest = 0;
  for (const AstPtr& c : a->children) deepest = std::max(deepest, c->depth);
  a->depth = deepest + 1;
  // A Boolean field alone, a compare and a list each add at most two levels
  // when the tree is emitted.
  if (a->depth + 2 > kExprMaxDepth) Fail("Filter expression nested too deeply");
  return a;
}

AstPtr MakeUnary(ExprOperator op, AstPtr operand) {
  AstPtr a = MakeAst(Ast::Kind::kUnary);
  a->op = op;
  a->children.push_back(std::move(operand));
  return Finish(std::move(a));
}

AstPtr MakeBinary(ExprOperator op, AstPtr l, AstPtr r) {
  AstPtr a = MakeAst(Ast::Kind::kBinary);
  a->op = op;
  a->children.push_back(std::move(l));
  a->children.push_back(std::move(r));
  return Finish(std::move(a));
}

bool IsNullConst(const Ast& a) {
  return a.kind == Ast::Kind::kConst && a.const_kind == ConstKind::kNull;
}

// Parses from the lowest precedence up: OR, AND, NOT, one comparison, + and -, * and /, signs,
// then primaries. Operators of one level associate left, so "a - b - c" is (a - b) - c. Field
// names are resolved against the schema as they are read, so an unknown field fails during
// parsing.
class Parser {
 public:
  Parser(const ExprFieldSchema& schema, std::vector<Token> tokens)
      : schema_(schema), toks_(std::move(tokens)) {}

  // ParseOr stops at the first token it cannot use. Anything left, such as the second = in "a = b
  // = c", is reported at its position.
  AstPtr ParseAll() {
    if (Peek().kind == Tok::kEnd) Fail("Empty filter expression");
    AstPtr a = ParseOr();
    if (Peek().kind != Tok::kEnd) {
      Fail("Filter expression incorrectly terminated at position " +
           std::to_string(Peek().pos + 1));
    }
    return a;
  }

 private:
  // Clamps to the last token, the kEnd sentinel, so lookahead past the end reads kEnd.
  const Token& Peek(size_t ahead = 0) const {
    size_t i = std::min(pos_ + ahead, toks_.size() - 1);
    return toks_[i];
  }
  // Never moves past the sentinel, so calling Next repeatedly at the end keeps returning kEnd.
  Token Next() {
    Token t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool IsKeyword(const Token& t, std::string_view kw) const {
    return t.kind == Tok::kName && SameAscii(t.text, kw);
  }
  bool AcceptKeyword(std::string_view kw) {
    if (IsKeyword(Peek(), kw)) {
      Next();
      return true;
    }
    return false;
  }
  void Expect(Tok kind, const char* what) {
    if (Peek().kind != kind) {
      Fail(std::string("Expected ") + what + " in filter at position " +
           std::to_string(Peek().pos + 1));
    }
    Next();
  }

  // Counts recursive entries through parentheses, NOT, signs and function calls. Past the limit,
  // the constructor undoes its own increment before throwing, because the destructor does not run
  // for an object whose constructor threw.
  struct NestGuard {
    explicit NestGuard(int* depth) : depth_(depth) {
      if (++*depth_ > kMaxSyntaxNesting) {
        --*depth_;
        Fail("Filter expression nested too deeply");
      }
    }
    ~NestGuard() { --*depth_; }
    int* depth_;
  };

  // Loops rather than recursing for chains like "a OR b OR c"; Finish still bounds their depth.
  AstPtr ParseOr() {
    AstPtr left = ParseAnd();
    while (AcceptKeyword("OR")) {
      left = MakeBinary(ExprOperator::kOr, std::move(left), ParseAnd());
    }
    return left;
  }

  AstPtr ParseAnd() {
    AstPtr left = ParseNot();
    while (AcceptKeyword("AND")) {
      left = MakeBinary(ExprOperator::kAnd, std::move(left), ParseNot());
    }
    return left;
  }

  // Each NOT is one recursion level, so "NOT NOT NOT x" holds three guard levels.
  AstPtr ParseNot() {
    if (AcceptKeyword("NOT")) {
      NestGuard g(&nesting_);
      return MakeUnary(ExprOperator::kNot, ParseNot());
    }
    return ParseCompare();
  }

  // Allows one comparison per level. NOT LIKE, NOT IN, IS NULL and IS NOT NULL are also read here,
  // after the left operand.
  AstPtr ParseCompare() {
    AstPtr left = ParseSum();
    const Token& t = Peek();
    std::optional<ExprOperator> op;
    switch (t.kind) {
      case Tok::kEq:
        op = ExprOperator::kEqual;
        break;
      case Tok::kNe:
        op = ExprOperator::kNotEqual;
        break;
      case Tok::kLt:
        op = ExprOperator::kLess;
        break;
      case Tok::kGt:
        op = ExprOperator::kGreater;
        break;
      case Tok::kLe:
        op = ExprOperator::kLessOrEqual;
        break;
      case Tok::kGe:
        op = ExprOperator::kGreaterOrEqual;
        break;
      default:
        break;
    }
    if (op) {
      Next();
      AstPtr right = ParseSum();
      bool lnull = IsNullConst(*left), rnull = IsNullConst(*right);
      // NULL turns the comparison into a blank test on the other side. "x = NULL" and "NULL = x"
      // both become IsBlank(x), and "x <> NULL" becomes NotBlank(x).
      if (lnull || rnull) {
        if (lnull && rnull) Fail("NULL compared with NULL in filter");
        if (*op != ExprOperator::kEqual && *op != ExprOperator::kNotEqual) {
          Fail("NULL can only be compared with = or <> in filter");
        }
        return MakeUnary(*op == ExprOperator::kEqual ? ExprOperator::kIsBlank
                                                     : ExprOperator::kNotBlank,
                         lnull ? std::move(right) : std::move(left));
      }
      return MakeBinary(*op, std::move(left), std::move(right));
    }
    bool negated = false;
    // NOT is consumed here only when LIKE or IN follows. A NOT followed by anything else is left
    // unread, and ParseAll then reports it.
    if (IsKeyword(t, "NOT") &&
        (IsKeyword(Peek(1), "LIKE") || IsKeyword(Peek(1), "IN"))) {
      Next();
      negated = true;
    }
    AstPtr result;
    // The pattern is a sum, so "Name LIKE 'A' + '%'" is accepted.
    if (AcceptKeyword("LIKE")) {
      result = MakeBinary(ExprOperator::kLike, std::move(left), ParseSum());
    } else if (AcceptKeyword("IN")) {
      // Needs at least one item: "x IN ()" fails when ParseOr meets the ')'. Items may be full
      // expressions, and the list passes through Finish so its depth counts.
      Expect(Tok::kLParen, "'('");
      AstPtr list = MakeAst(Ast::Kind::kList);
      for (;;) {
        list->children.push_back(ParseOr());
        if (Peek().kind == Tok::kComma) {
          Next();
          continue;
        }
        break;
      }
      Expect(Tok::kRParen, "')'");
      list = Finish(std::move(list));
      result = MakeBinary(ExprOperator::kIn, std::move(left), std::move(list));
    } else if (!negated && AcceptKeyword("IS")) {
      bool is_not = AcceptKeyword("NOT");
      if (!AcceptKeyword("NULL")) {
        Fail("Expected NULL after IS in filter at position " +
             std::to_string(Peek().pos + 1));
      }
      return MakeUnary(
          is_not ? ExprOperator::kNotBlank : ExprOperator::kIsBlank,
          std::move(left));
    } else {
      return left;
    }
    // "x NOT IN (1, 2)" becomes Not(In(x, list)).
    if (negated) result = MakeUnary(ExprOperator::kNot, std::move(result));
    return result;
  }

  AstPtr ParseSum() {
    AstPtr left = ParseProduct();
    for (;;) {
      if (Peek().kind == Tok::kPlus) {
        Next();
        left = MakeBinary(ExprOperator::kAdd, std::move(left), ParseProduct());
      } else if (Peek().kind == Tok::kMinus) {
        Next();
        left = MakeBinary(ExprOperator::kSubtract, std::move(left),
                          ParseProduct());
      } else {
        return left;
      }
    }
  }

  AstPtr ParseProduct() {
    AstPtr left = ParseUnary();
    for (;;) {
      if (Peek().kind == Tok::kStar) {
        Next();
        left =
            MakeBinary(ExprOperator::kMultiply, std::move(left), ParseUnary());
      } else if (Peek().kind == Tok::kSlash) {
        Next();
        left = MakeBinary(ExprOperator::kDivide, std::move(left), ParseUnary());
      } else {
        return left;
      }
    }
  }

  // A '+' is dropped. A '-' before a numeric literal is folded into the literal's text, flipping
  // any sign already there, so "-5" is the constant -5 and "--5" the constant 5. Any other operand
  // gets a Negate node.
  AstPtr ParseUnary() {
    if (Peek().kind == Tok::kMinus || Peek().kind == Tok::kPlus) {
      bool minus = Next().kind == Tok::kMinus;
      NestGuard g(&nesting_);
      AstPtr operand = ParseUnary();
      if (!minus) return operand;
      // A negative number is one constant.
      if (operand->kind == Ast::Kind::kConst &&
          operand->const_kind == ConstKind::kNumber) {
        if (operand->text.starts_with('-')) {
          operand->text.erase(0, 1);
        } else {
          operand->text.insert(0, 1, '-');
        }
        return operand;
      }
      return MakeUnary(ExprOperator::kNegate, std::move(operand));
    }
    return ParsePrimary();
  }

  // Consumes one token. A name followed by '(' is a function call. TRUE, FALSE and NULL are
  // constants in any letter case. The six operator keywords cannot stand as operands. Any other
  // name, like a bracketed or double-quoted one, is a field.
  AstPtr ParsePrimary() {
    Token t = Next();
    switch (t.kind) {
      case Tok::kNumber: {
        AstPtr a = MakeAst(Ast::Kind::kConst);
        a->const_kind = ConstKind::kNumber;
        a->text = t.text;
        return a;
      }
      case Tok::kText: {
        AstPtr a = MakeAst(Ast::Kind::kConst);
        a->const_kind = ConstKind::kText;
        a->text = t.text;
        return a;
      }
      case Tok::kLParen: {
        NestGuard g(&nesting_);
        AstPtr a = ParseOr();
        Expect(Tok::kRParen, "')'");
        return a;
      }
      case Tok::kQuotedName:
        return MakeField(t);
      case Tok::kName: {
        if (Peek().kind == Tok::kLParen) return ParseFunction(t);
        if (SameAscii(t.text, "TRUE") || SameAscii(t.text, "FALSE")) {
          AstPtr a = MakeAst(Ast::Kind::kConst);
          a->const_kind = ConstKind::kBoolean;
          a->value = SameAscii(t.text, "TRUE");
          return a;
        }
        if (SameAscii(t.text, "NULL")) {
          AstPtr a = MakeAst(Ast::Kind::kConst);
          a->const_kind = ConstKind::kNull;
          return a;
        }
        for (std::string_view kw : {"AND", "OR", "NOT", "LIKE", "IN", "IS"}) {
          if (SameAscii(t.text, kw)) {
            Fail("Unexpected " + t.text + " in filter at position " +
                 std::to_string(t.pos + 1));
          }
        }
        return MakeField(t);
      }
      // Fail never returns, so no case falls through.
      case Tok::kEnd:
        Fail("Filter expression incomplete");
      default:
        Fail("Unexpected '" + t.text + "' in filter at position " +
             std::to_string(t.pos + 1));
    }
  }

  // Fields whose expression type is kUnknown are refused here, before anything is emitted.
  AstPtr MakeField(const Token& t) {
    AstPtr a = MakeAst(Ast::Kind::kField);
    if (!schema_.FindField(t.text, &a->field)) {
      Fail("Field '" + t.text + "' not found");
    }
    if (a->field.expr_type == ExprType::kUnknown) {
      Fail("Field '" + a->field.name + "' cannot be used in a filter");
    }
    return a;
  }

  // The function name is not checked against any list. "f()" gives no children; arguments are
  // separated by commas.
  AstPtr ParseFunction(const Token& name) {
    NestGuard g(&nesting_);
    Expect(Tok::kLParen, "'('");
    AstPtr a = MakeAst(Ast::Kind::kFunction);
    a->text = name.text;
    if (Peek().kind != Tok::kRParen) {
      for (;;) {
        a->children.push_back(ParseOr());
        if (Peek().kind == Tok::kComma) {
          Next();
          continue;
        }
        break;
      }
    }
    Expect(Tok::kRParen, "')'");
    return Finish(std::move(a));
  }

  const ExprFieldSchema& schema_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int nesting_ = 0;
};

// ---------------------------------------------------------------- typing

struct TypedConst {
  // Bytes exactly as they go into the literal area, little-endian.
  ExprType type;
  std::vector<uint8_t> bytes;
};

// Stores the double's bit pattern as a little-endian 64-bit word.
void PutF64(std::vector<uint8_t>* b, double d) {
  uint64_t v;
  std::memcpy(&v, &d, sizeof v);
  AppendLe64(*b, v);
}

TypedConst TextConst(ExprType type, std::string_view text) {
  TypedConst c{type, {}};
  // Text ends at its first zero byte, as the stored form is zero-terminated.
  std::string_view t = text.substr(0, text.find('\0'));
  c.bytes.assign(t.begin(), t.end());
  c.bytes.push_back(0);
  return c;
}

TypedConst IntegerConst(int32_t v) {
  TypedConst c{ExprType::kInteger, {}};
  AppendLe32(c.bytes, static_cast<uint32_t>(v));
  return c;
}

TypedConst FloatConst(double v) {
  TypedConst c{ExprType::kFloat, {}};
  PutF64(&c.bytes, v);
  return c;
}

// Booleans take one 16-bit word, 1 or 0.
TypedConst BooleanConst(bool v) {
  TypedConst c{ExprType::kBoolean, {}};
  AppendLe16(c.bytes, v ? 1 : 0);
  return c;
}

std::string Trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// A number written the way the filter syntax writes it ('.' decimal point).
std::optional<TypedConst> NumberFromLiteral(std::string_view text) {
  // Whole numbers within 32 bits become kInteger, other whole numbers a double: "42" gives integer
  // 42, "3000000000" the double 3e9. "1.5" stops the integer parse before its end and is read as a
  // double.
  std::string t = Trimmed(text);
  if (t.empty()) return std::nullopt;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // std::from_chars takes no leading '+', so it is skipped; a '-' stays for from_chars to read.
  if (*first == '+') ++first;
  int64_t i = 0;
  auto ir = std::from_chars(first, last, i);
  if (ir.ec == std::errc() && ir.ptr == last) {
    if (i >= std::numeric_limits<int32_t>::min() &&
        i <= std::numeric_limits<int32_t>::max()) {
      return IntegerConst(static_cast<int32_t>(i));
    }
    return FloatConst(static_cast<double>(i));
  }
  double d = 0;
  auto dr = std::from_chars(first, last, d);
  // isfinite rejects texts that from_chars reads as infinity or NaN, such as 'inf'.
  if (dr.ptr == last && dr.ec == std::errc() && std::isfinite(d)) {
    return FloatConst(d);
  }
  // Out of range: too small reads as zero, too large is no number.
  if (dr.ptr == last && dr.ec == std::errc::result_out_of_range &&
      (t.find("e-") != std::string::npos || t.find("E-") != std::string::npos)) {
    // So "1e-400" gives 0.0, while "1e400" gives no number.
    return FloatConst(0.0);
  }
  return std::nullopt;
}

[[noreturn]] void FailConvert(const std::string& text, const char* what) {
  Fail("'" + text + "' is not a valid " + what);
}

// A numeric literal is taken as the TDateTime value itself; e.g. 1.5 stays 1.5. Texts are parsed
// with the format settings. A date target accepts a date or a full date and time, a time target a
// time or a full date and time, and other targets only a full date and time. FailConvert never
// returns, so the cases do not run into each other.
TDateTime DateTimeOfConst(const Ast& c, ExprType target,
                          const TFormatSettings& fs) {
  if (c.const_kind == ConstKind::kNumber) {
    std::optional<TypedConst> n = NumberFromLiteral(c.text);
    if (!n) FailConvert(c.text, "number");
    if (n->type == ExprType::kInteger) {
      return static_cast<double>(LoadLeI32(n->bytes.data()));
    }
    double d;
    const uint64_t u = LoadLe64(n->bytes.data());
    std::memcpy(&d, &u, sizeof d);
    return d;
  }
  if (c.const_kind != ConstKind::kText)
    Fail("Type mismatch in filter expression");
  std::string t = Trimmed(c.text);
  TDateTime dt = 0;
  switch (target) {
    case ExprType::kDate:
      if (TryStrToDate(t, dt, fs) || TryStrToDateTime(t, dt, fs)) return dt;
      FailConvert(c.text, "date");
    case ExprType::kTime:
      if (TryStrToTime(t, dt, fs) || TryStrToDateTime(t, dt, fs)) return dt;
      FailConvert(c.text, "time");
    default:
      if (TryStrToDateTime(t, dt, fs)) return dt;
      FailConvert(c.text, "date and time");
  }
}

// Encodes a constant typed after the expression type of the field it is
// compared with (kUnknown: its own type).
TypedConst TypeConst(const Ast& c, ExprType target, const TFormatSettings& fs) {
  // Comparisons with NULL never get here, since ParseCompare rewrites them. NULL in arithmetic, a
  // function argument or an IN list does, and is refused.
  if (c.const_kind == ConstKind::kNull) {
    Fail("NULL can only be compared with = or <> in filter");
  }
  switch (target) {
    // With no field to follow, texts are strings, TRUE and FALSE are Booleans, and numbers follow
    // NumberFromLiteral.
    case ExprType::kUnknown:
      switch (c.const_kind) {
        case ConstKind::kText:
          return TextConst(ExprType::kString, c.text);
        case ConstKind::kBoolean:
          return BooleanConst(c.value);
        default: {
          std::optional<TypedConst> n = NumberFromLiteral(c.text);
          if (!n) FailConvert(c.text, "number");
          return *n;
        }
      }
    case ExprType::kString:
    case ExprType::kBlob:
    case ExprType::kBytes:
    case ExprType::kVarBytes:
    case ExprType::kGuid:
    case ExprType::kFixedChar:
    case ExprType::kMemo:
    case ExprType::kWideString: {
      // Bytes kinds compare through their text; the tree has no bytes value.
      ExprType type =
          target == ExprType::kGuid ? ExprType::kGuid : ExprType::kString;
      // A Boolean compared with a text field becomes the text "True" or "False".
      if (c.const_kind == ConstKind::kBoolean) {
        return TextConst(type, c.value ? "True" : "False");
      }
      return TextConst(type, c.text);
    }
    case ExprType::kSmallint:
    case ExprType::kWord:
    case ExprType::kInteger:
    case ExprType::kAutoInc:
    case ExprType::kLargeint:
    case ExprType::kFloat:
    case ExprType::kCurrency:
    case ExprType::kBCD:
    case ExprType::kFMTBcd: {
      // Whole numbers that fit are 32-bit integers, everything else a
      // double: a 16-bit constant would read back unsigned (-5 as 65531) and
      // the tree has no 64-bit integer value.
      if (c.const_kind == ConstKind::kBoolean)
        Fail("Type mismatch in filter expression");
      // A text such as '12' is tried in filter syntax first, then through TryStrToFloat with the
      // format settings.
      std::optional<TypedConst> n = NumberFromLiteral(c.text);
      if (!n && c.const_kind == ConstKind::kText) {
        double d = 0;
        if (TryStrToFloat(Trimmed(c.text), d, fs)) n = FloatConst(d);
      }
      if (!n) FailConvert(c.text, "number");
      return *n;
    }
    case ExprType::kBoolean: {
      if (c.const_kind == ConstKind::kBoolean) return BooleanConst(c.value);
      if (c.const_kind == ConstKind::kText) {
        std::string t = Trimmed(c.text);
        if (SameAscii(t, "TRUE")) return BooleanConst(true);
        if (SameAscii(t, "FALSE")) return BooleanConst(false);
        FailConvert(c.text, "Boolean");
      }
      // A number maps to true when any encoded byte is non-zero: 0 gives false, while 2 and 0.5
      // give true.
      std::optional<TypedConst> n = NumberFromLiteral(c.text);
      if (!n) FailConvert(c.text, "number");
      return BooleanConst(std::any_of(n->bytes.begin(), n->bytes.end(),
                                      [](uint8_t b) { return b != 0; }));
    }
    case ExprType::kDate:
    case ExprType::kTime:
    case ExprType::kDateTime:
    case ExprType::kTimeStamp: {
      if (c.const_kind == ConstKind::kBoolean)
        Fail("Type mismatch in filter expression");
      // Encoded per target. A date is ts.Date in 32 bits, and a time is ts.Time in 32 bits. A date
      // and time is a double of TimeStampToMSecs. A timestamp is six 16-bit fields plus 32-bit
      // fractions, 16 bytes in all.
      TDateTime dt = DateTimeOfConst(c, target, fs);
      TypedConst out{target, {}};
      try {
        if (target == ExprType::kTimeStamp) {
          TSQLTimeStamp ts = DateTimeToSQLTimeStamp(dt);
          TDateTime check;
          // A value whose SQL timestamp cannot be converted back is refused.
          if (!TrySQLTimeStampToDateTime(ts, check)) {
            FailConvert(c.text, "date and time");
          }
          AppendLe16(out.bytes, static_cast<uint16_t>(ts.Year));
          AppendLe16(out.bytes, ts.Month);
          AppendLe16(out.bytes, ts.Day);
          AppendLe16(out.bytes, ts.Hour);
          AppendLe16(out.bytes, ts.Minute);
          AppendLe16(out.bytes, ts.Second);
          AppendLe32(out.bytes, ts.Fractions);
          return out;
        }
        TTimeStamp ts = DateTimeToTimeStamp(dt);
        if (target == ExprType::kDate) {
          AppendLe32(out.bytes, static_cast<uint32_t>(ts.Date));
        } else if (target == ExprType::kTime) {
          AppendLe32(out.bytes, static_cast<uint32_t>(ts.Time));
        } else {
          PutF64(&out.bytes, static_cast<double>(TimeStampToMSecs(ts)));
        }
        return out;
      } catch (const EConvertError&) {
        FailConvert(c.text, "date and time");
      }
    }
    default:
      Fail("Type mismatch in filter expression");
  }
}

// ---------------------------------------------------------------- emission

class Emitter {
 public:
  // Writes the Ast into two buffers, nodes and literals, so offsets in each are known when a link
  // is set; Build then prefixes the header. A parent node is reserved before its children, so the
  // root lands at node offset 0, where ExprTreeReader::Check starts.
  Emitter(ExprParserOptions options, const TFormatSettings& fs)
      : options_(options), fs_(fs) {}

  std::vector<uint8_t> Build(const Ast& root) {
    // The root is read as a condition, so a Boolean field alone filters on its value.
    EmitCondition(root, 1);
    size_t block_size = kExprHeaderSize + nodes_.size() + literals_.size();
    if (block_size > kExprMaxBlockSize) Fail("Filter expression too large");
    std::vector<uint8_t> out;
    out.reserve(block_size);
    // Header: version, block size, node count, node area size and literal area start, 16 bits
    // each. The literal start is the header size plus the node area, as Check requires.
    AppendLe16(out, kExprTreeVersion);
    AppendLe16(out, static_cast<uint16_t>(block_size));
    AppendLe16(out, static_cast<uint16_t>(node_count_));
    AppendLe16(out, static_cast<uint16_t>(nodes_.size()));
    AppendLe16(out, static_cast<uint16_t>(kExprHeaderSize + nodes_.size()));
    out.insert(out.end(), nodes_.begin(), nodes_.end());
    out.insert(out.end(), literals_.begin(), literals_.end());
    return out;
  }

 private:
  // Every offset and size goes into a 16-bit word, so anything past kExprMaxBlockSize fails
  // instead of wrapping.
  static uint16_t Checked(size_t v) {
    if (v > kExprMaxBlockSize) Fail("Filter expression too large");
    return static_cast<uint16_t>(v);
  }

  // Reserves a node and returns its offset.
  size_t NewNode(ExprNodeClass cls, ExprOperator op) {
    int words = ExprNodeWordCount(static_cast<uint32_t>(cls));
    size_t at = nodes_.size();
    Checked(at + kExprNodeFixedSize + 2 * static_cast<size_t>(words));
    AppendLe32(nodes_, static_cast<uint32_t>(cls));
    AppendLe32(nodes_, static_cast<uint32_t>(op));
    // Words start at zero, so a link never set reads 0, meaning none, as for a function without
    // arguments or the last list element.
    nodes_.resize(nodes_.size() + 2 * static_cast<size_t>(words), 0);
    ++node_count_;
    return at;
  }
  void SetWord(size_t node, int word, size_t value) {
    uint16_t v = Checked(value);
    size_t at = node + kExprNodeFixedSize + 2 * static_cast<size_t>(word);
    nodes_[at] = static_cast<uint8_t>(v);
    nodes_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  // Both the start offset and the new end are checked: the start is stored in a word, and the end
  // bounds the block.
  size_t AddLiteral(const std::vector<uint8_t>& bytes) {
    size_t at = literals_.size();
    Checked(at);
    literals_.insert(literals_.end(), bytes.begin(), bytes.end());
    Checked(literals_.size());
    return at;
  }
  size_t AddName(std::string_view name) {
    std::string_view n = name.substr(0, name.find('\0'));
    std::vector<uint8_t> b(n.begin(), n.end());
    b.push_back(0);
    return AddLiteral(b);
  }
  static void CheckDepth(int depth) {
    if (depth > kExprMaxDepth) Fail("Filter expression nested too deeply");
  }

  // A node in a place that wants a condition: a Boolean field alone means
  // "field <> False".
  size_t EmitCondition(const Ast& a, int depth) {
    if (a.kind == Ast::Kind::kField &&
        a.field.expr_type == ExprType::kBoolean) {
      // The field and the False constant sit one level below this binary node.
      CheckDepth(depth + 1);
      size_t node = NewNode(ExprNodeClass::kBinary, ExprOperator::kNotEqual);
      SetWord(node, 0, EmitField(a));
      SetWord(node, 1, EmitConst(BooleanConst(false)));
      return node;
    }
    return Emit(a, ExprType::kUnknown, depth);
  }

  // A negative field number is written as 0; the name follows as a zero-terminated literal.
  size_t EmitField(const Ast& a) {
    size_t node = NewNode(ExprNodeClass::kField, ExprOperator::kField);
    SetWord(node, 0,
            static_cast<size_t>(std::max<int32_t>(a.field.field_no, 0)));
    SetWord(node, 1, AddName(a.field.name));
    return node;
  }

  // Words: type, byte count and literal offset; e.g. an integer constant stores 4 bytes.
  size_t EmitConst(const TypedConst& c) {
    size_t node = NewNode(ExprNodeClass::kConstant, ExprOperator::kConstant);
    SetWord(node, 0, static_cast<size_t>(c.type));
    SetWord(node, 1, c.bytes.size());
    SetWord(node, 2, AddLiteral(c.bytes));
    return node;
  }

  static ExprType FieldTypeOf(const Ast& a) {
    return a.kind == Ast::Kind::kField ? a.field.expr_type : ExprType::kUnknown;
  }

  // hint is the expression type of the field on the other side of a comparison, or kUnknown; it
  // only changes how constants are encoded. The node is reserved before its operands, so parents
  // precede children in the node area.
  size_t Emit(const Ast& a, ExprType hint, int depth) {
    CheckDepth(depth);
    switch (a.kind) {
      case Ast::Kind::kField:
        return EmitField(a);
      case Ast::Kind::kConst:
        return EmitConst(TypeConst(a, hint, fs_));
      case Ast::Kind::kUnary: {
        size_t node = NewNode(ExprNodeClass::kUnary, a.op);
        // Only NOT takes its operand as a condition; Negate and the blank tests take it as a
        // value.
        size_t operand =
            a.op == ExprOperator::kNot
                ? EmitCondition(*a.children[0], depth + 1)
                : Emit(*a.children[0], ExprType::kUnknown, depth + 1);
        SetWord(node, 0, operand);
        return node;
      }
      case Ast::Kind::kBinary:
        return EmitBinary(a, depth);
      case Ast::Kind::kFunction: {
        size_t node =
            NewNode(ExprNodeClass::kFunction, ExprOperator::kFunction);
        SetWord(node, 0, AddName(a.text));
        // Arguments form a list chain starting one level down; without arguments word 1 stays 0.
        if (!a.children.empty()) {
          SetWord(node, 1, EmitList(a.children, ExprType::kUnknown, depth + 1));
        }
        return node;
      }
      case Ast::Kind::kList:
        // An IN list is typed with the hint EmitBinary passes, so its items follow the field on
        // the left.
        return EmitList(a.children, hint, depth);
    }
    // Reached only for a kind the switch does not cover.
    Fail("Invalid filter expression");
  }

  // A list-element chain; the chain's links do not add to the depth.
  size_t EmitList(const std::vector<AstPtr>& items, ExprType hint, int depth) {
    // Each element's word 1 is set once the next element exists, and the last keeps 0. Items are
    // emitted one level below the element, matching Check. Empty input returns 0, but the callers
    // pass only non-empty lists.
    size_t first = 0, prev = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      size_t node =
          NewNode(ExprNodeClass::kListElement, ExprOperator::kListElement);
      if (i == 0) {
        first = node;
      } else {
        SetWord(prev, 1, node);
      }
      SetWord(node, 0, Emit(*items[i], hint, depth + 1));
      prev = node;
    }
    return first;
  }

  size_t EmitBinary(const Ast& a, int depth) {
    const Ast& l = *a.children[0];
    const Ast& r = *a.children[1];
    // AND and OR take conditions, so in "Active AND x > 1" the Boolean field Active is tested for
    // being not False.
    switch (a.op) {
      case ExprOperator::kAnd:
      case ExprOperator::kOr: {
        size_t node = NewNode(ExprNodeClass::kBinary, a.op);
        SetWord(node, 0, EmitCondition(l, depth + 1));
        SetWord(node, 1, EmitCondition(r, depth + 1));
        return node;
      }
      case ExprOperator::kEqual:
      case ExprOperator::kNotEqual:
      case ExprOperator::kLike:
        if (std::optional<size_t> node = TryEmitTextCompare(a, depth))
          return *node;
        if (a.op == ExprOperator::kLike) {
          // A mask is text whatever the field's type.
          size_t node = NewNode(ExprNodeClass::kBinary, a.op);
          SetWord(node, 0, Emit(l, ExprType::kUnknown, depth + 1));
          SetWord(node, 1, Emit(r, ExprType::kUnknown, depth + 1));
          return node;
        }
        [[fallthrough]];
      case ExprOperator::kLess:
      case ExprOperator::kGreater:
      case ExprOperator::kLessOrEqual:
      case ExprOperator::kGreaterOrEqual:
      case ExprOperator::kIn: {
        // Constants take the type of the field on the other side.
        size_t node = NewNode(ExprNodeClass::kBinary, a.op);
        SetWord(node, 0, Emit(l, FieldTypeOf(r), depth + 1));
        SetWord(node, 1, Emit(r, FieldTypeOf(l), depth + 1));
        return node;
      }
      // Arithmetic and other operators pass no hint.
      default: {
        size_t node = NewNode(ExprNodeClass::kBinary, a.op);
        SetWord(node, 0, Emit(l, ExprType::kUnknown, depth + 1));
        SetWord(node, 1, Emit(r, ExprType::kUnknown, depth + 1));
        return node;
      }
    }
  }

  // Only kString, kBlob and kGuid fields qualify for a compare node.
  static bool IsTextField(const Ast& a) {
    if (a.kind != Ast::Kind::kField) return false;
    ExprType t = a.field.expr_type;
    return t == ExprType::kString || t == ExprType::kBlob ||
           t == ExprType::kGuid;
  }
  static bool IsTextConst(const Ast& a) {
    return a.kind == Ast::Kind::kConst && a.const_kind == ConstKind::kText &&
           !a.text.empty();
  }

  // =, <> and LIKE between a text field and a non-empty text: a compare node
  // when the comparison ignores case or is partial; nothing otherwise.
  std::optional<size_t> TryEmitTextCompare(const Ast& a, int depth) {
    const Ast& l = *a.children[0];
    const Ast& r = *a.children[1];
    bool field_left = IsTextField(l) && IsTextConst(r);
    bool field_right = IsTextConst(l) && IsTextField(r);
    if (!field_left && !field_right) return std::nullopt;
    const Ast& field = field_left ? l : r;
    const Ast& constant = field_left ? r : l;
    std::string text = constant.text.substr(0, constant.text.find('\0'));
    // A text whose first byte is zero is empty once cut, and falls back to an ordinary compare.
    if (text.empty()) return std::nullopt;
    bool case_insensitive = options_.case_insensitive;
    // A trailing '*' asks for a prefix match unless no_partial_compare is set; LIKE never uses it.
    // Example: "Name = 'Sm*'" gives the text "Sm" with partial length 2.
    bool partial = a.op != ExprOperator::kLike && text.back() == '*' &&
                   !options_.no_partial_compare;
    if (!case_insensitive && !partial) return std::nullopt;
    size_t partial_length = 0;
    if (partial) {
      text.pop_back();
      if (text.empty()) {
        // '*' alone: every non-null value has the empty prefix. A partial
        // length of 0 would mean "no cut" and keep only empty texts.
        CheckDepth(depth + 1);
        // So "Name = '*'" becomes NotBlank(Name), and "Name <> '*'" becomes the constant False.
        if (a.op == ExprOperator::kEqual) {
          size_t node = NewNode(ExprNodeClass::kUnary, ExprOperator::kNotBlank);
          SetWord(node, 0, EmitField(field));
          return node;
        }
        return EmitConst(BooleanConst(false));
      }
      partial_length = text.size();
    }
    CheckDepth(depth + 1);
    // Compare words: the case flag 1 or 0, the partial length, then the operands in their written
    // order, field first when the field was on the left.
    size_t node = NewNode(ExprNodeClass::kCompare, a.op);
    SetWord(node, 0, case_insensitive ? 1 : 0);
    SetWord(node, 1, partial_length);
    TypedConst c =
        TextConst(field.field.expr_type == ExprType::kGuid ? ExprType::kGuid
                                                           : ExprType::kString,
                  text);
    if (field_left) {
      SetWord(node, 2, EmitField(field));
      SetWord(node, 3, EmitConst(c));
    } else {
      SetWord(node, 2, EmitConst(c));
      SetWord(node, 3, EmitField(field));
    }
    return node;
  }

  ExprParserOptions options_;
  const TFormatSettings& fs_;
  std::vector<uint8_t> nodes_;
  std::vector<uint8_t> literals_;
  size_t node_count_ = 0;
};

}  // namespace

// Runs the three stages in order: lexing, parsing into an Ast, and emitting the block into data_.
// Any error these stages raise through Fail throws EDatabaseError from here.
TExprParser::TExprParser(const ExprFieldSchema& schema, std::string_view text,
                         ExprParserOptions options,
                         const TFormatSettings& settings) {
  Parser parser(schema, Lex(text));
  AstPtr root = parser.ParseAll();
  data_ = Emitter(options, settings).Build(*root);
}

}  // namespace platform
