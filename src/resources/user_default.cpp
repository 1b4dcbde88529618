#include "resources/user_default.h"

#include <charconv>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <pugixml.hpp>

#include "engine/core/atomic_file.h"
#include "engine/core/log.h"
#include "resources/failure_text.h"
#include "resources/file_util.h"

namespace krodu {

namespace {

// --- what XML can hold ---

// Calls `visit` with each code point; false for bytes that are not UTF-8.
template <class F>
bool ForEachCodePoint(std::string_view s, F visit) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c >= 0xC2 && c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else if (c >= 0xF0 && c < 0xF5) {
      cp = c & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (int k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past the last plane.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (!visit(cp)) return true;
    i += n;
  }
  return true;
}

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsNameStart(char32_t c, bool colon) {
  return (c == ':' && colon) || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c, bool colon) {
  return IsNameStart(c, colon) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An XML name; without `colon`, one with no prefix, as a key must be.
bool IsName(std::string_view s, bool colon) {
  if (s.empty()) return false;
  bool first = true, ok = true;
  bool utf8 = ForEachCodePoint(s, [&](char32_t c) {
    ok = first ? IsNameStart(c, colon) : IsNameChar(c, colon);
    first = false;
    return ok;
  });
  return utf8 && ok;
}

// The first code point XML cannot hold, or none; U+FFFD stands for bytes that are no UTF-8.
std::optional<char32_t> Unholdable(std::string_view s) {
  std::optional<char32_t> bad;
  bool utf8 = ForEachCodePoint(s, [&](char32_t c) {
    if (!IsXmlChar(c)) bad = c;
    return !bad;
  });
  if (!utf8) return U'\xFFFD';
  return bad;
}

std::string ElementName(const std::string& key) {
  return !key.empty() && key[0] >= '0' && key[0] <= '9' ? "_" + key : key;
}

// --- numbers as text ---

std::string_view Trimmed(std::string_view s) {
  const char* space = " \t\n\r\f\v";
  std::size_t a = s.find_first_not_of(space);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(space) - a + 1);
}

int ParseInt(std::string_view text) {
  std::string_view s = Trimmed(text);
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return error == std::errc() && end == s.data() + s.size() && !s.empty() ? value : 0;
}

template <class T>
T ParseFloating(std::string_view text) {
  std::string_view s = Trimmed(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "Infinity" || s == "\u221E")
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  if (s == "NaN") return std::numeric_limits<T>::quiet_NaN();
  if (s.empty() || s[0] == '+' || s[0] == '-') return 0;
  T value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return 0;
  return negative ? -value : value;
}

template <class T>
std::string FormatFloating(T value) {
  return fmt::format("{}", value);  // the shortest text that reads back the same value
}

// --- documents ---

// The text a node gives as a value: its own for text, that of every text inside for an
// element.
std::string NodeText(const pugi::xml_node& node) {
  if (node.type() != pugi::node_element) return node.value();
  std::string out;
  for (pugi::xml_node n = node.first_child(); n;) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != node && !n.next_sibling()) n = n.parent();
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return out;
}

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// Raises for an element or attribute name, or a text, that XML cannot hold.
void Validate(const pugi::xml_node& node) {
  for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_element:
        if (!IsName(n.name(), true))
          throw engine::Exception(
              fmt::format("'{}' cannot be saved as an XML element name", n.name()));
        for (pugi::xml_attribute a : n.attributes()) {
          if (!IsName(a.name(), true) || Unholdable(a.value()))
            throw engine::Exception(fmt::format("the attribute '{}' of '{}' cannot be saved as XML",
                                                a.name(), n.name()));
        }
        Validate(n);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (auto c = Unholdable(n.value())) {
          std::string owner = n.parent() ? n.parent().name() : "";
          throw engine::Exception(
              fmt::format("the value of '{}' holds the character U+{:04X}, which XML cannot hold",
                          owner, static_cast<uint32_t>(*c)));
        }
        break;
      default:
        break;
    }
  }
}

enum class Parsed { Good, BadXml, WrongRoot };

// Texts made only of white space are kept where they are a value (a single child);
// between the keys they are layout.
constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata_single;

Parsed Check(pugi::xml_document& doc, const pugi::xml_parse_result& result) {
  std::string problem;
  if (!result) {
    problem = fmt::format("{} at offset {}", result.description(), result.offset);
  } else {
    int roots = 0;
    for (pugi::xml_node n : doc.children()) roots += n.type() == pugi::node_element;
    if (roots > 1) problem = "the document has more than one root element";
  }
  if (!problem.empty()) {
    engine::Log::Error(fmt::format("parse xml error:{}", FailureText(XmlException(problem))));
    return Parsed::BadXml;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != UserDefault::kRootName) {
    engine::Log::Info("failed to get root 'userDefaultRoot'");
    return Parsed::WrongRoot;
  }
  if (pugi::xml_node only = root.first_child(); only && !only.next_sibling() &&
                                                only.type() == pugi::node_pcdata &&
                                                Trimmed(only.value()).empty())
    root.remove_child(only);
  return Parsed::Good;
}

}  // namespace

UserDefault::UserDefault(std::unique_ptr<pugi::xml_document> doc, std::optional<std::string> path)
    : doc_(std::move(doc)), path_(std::move(path)) {}

UserDefault::~UserDefault() = default;

std::shared_ptr<UserDefault> UserDefault::CreateFromContent(
    const std::optional<std::string>& content) {
  auto doc = std::make_unique<pugi::xml_document>();
  const std::string text = content.value_or("");
  pugi::xml_parse_result result =
      doc->load_buffer(text.data(), text.size(), kParse, pugi::encoding_utf8);
  if (Check(*doc, result) != Parsed::Good) return nullptr;
  return std::shared_ptr<UserDefault>(new UserDefault(std::move(doc), std::nullopt));
}

std::shared_ptr<UserDefault> UserDefault::CreateFromFilePath(
    const std::optional<std::string>& path) {
  if (FileUtil::IsFileExist(path)) {
    auto doc = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result result = doc->load_file(path->c_str(), kParse);
    if (result.status == pugi::status_file_not_found || result.status == pugi::status_io_error ||
        result.status == pugi::status_out_of_memory)
      throw engine::Exception(
          fmt::format("cannot read the settings file '{}': {}", *path, result.description()));
    if (Check(*doc, result) == Parsed::Good)
      return std::shared_ptr<UserDefault>(new UserDefault(std::move(doc), path));
  }
  auto doc = std::make_unique<pugi::xml_document>();
  doc->append_child(kRootName);
  return std::shared_ptr<UserDefault>(new UserDefault(std::move(doc), path));
}

pugi::xml_node UserDefault::Root() const {
  return doc_->document_element();
}

pugi::xml_node UserDefault::Find(const std::string& key) const {
  std::string name = ElementName(key);
  if (!IsName(name, false)) return {};
  return Root().child(name.c_str());
}

std::optional<std::string> UserDefault::Value(const std::string& key) const {
  pugi::xml_node node = Find(key);
  if (!node || !node.first_child()) return std::nullopt;
  return NodeText(node.first_child());
}

void UserDefault::Set(const std::string& key, const std::string& value) {
  std::string name = ElementName(key);
  if (!IsName(name, false))
    throw engine::Exception(fmt::format("the key '{}' is not a valid XML element name", key));
  // Texts end at a zero byte in the document: refused before anything changes.
  if (value.find('\0') != std::string::npos)
    throw engine::Exception(fmt::format("the value of '{}' holds the character U+0000", key));
  pugi::xml_node node = Root().child(name.c_str());
  if (!node) node = Root().append_child(name.c_str());
  pugi::xml_node first = node.first_child();
  if (!first) {
    node.append_child(pugi::node_pcdata).set_value(value.c_str());
  } else if (first.type() == pugi::node_element) {
    while (first.first_child()) first.remove_child(first.first_child());
    first.append_child(pugi::node_pcdata).set_value(value.c_str());
  } else if (first.type() == pugi::node_cdata) {
    // Plain text from now on, so that every character is written as it must be.
    node.insert_child_before(pugi::node_pcdata, first).set_value(value.c_str());
    node.remove_child(first);
  } else {
    first.set_value(value.c_str());
  }
}

std::string UserDefault::GetStringForKey(const std::string& key) const {
  return Value(key).value_or("");
}

std::optional<std::string> UserDefault::GetStringForKey(
    const std::string& key, const std::optional<std::string>& defaultValue) const {
  std::optional<std::string> v = Value(key);
  return v ? v : defaultValue;
}

void UserDefault::SetStringForKey(const std::string& key, const std::optional<std::string>& value) {
  Set(key, value.value_or(""));
}

bool UserDefault::GetBoolForKey(const std::string& key, bool defaultValue) const {
  std::optional<std::string> v = Value(key);
  return v ? *v == "true" : defaultValue;
}

void UserDefault::SetBoolForKey(const std::string& key, bool value) {
  Set(key, value ? "true" : "false");
}

int UserDefault::GetIntegerForKey(const std::string& key, int defaultValue) const {
  std::optional<std::string> v = Value(key);
  return v ? ParseInt(*v) : defaultValue;
}

void UserDefault::SetIntegerForKey(const std::string& key, int value) {
  Set(key, std::to_string(value));
}

float UserDefault::GetFloatForKey(const std::string& key, float defaultValue) const {
  std::optional<std::string> v = Value(key);
  return v ? ParseFloating<float>(*v) : defaultValue;
}

void UserDefault::SetFloatForKey(const std::string& key, float value) {
  Set(key, FormatFloating(value));
}

double UserDefault::GetDoubleForKey(const std::string& key, double defaultValue) const {
  std::optional<std::string> v = Value(key);
  return v ? ParseFloating<double>(*v) : defaultValue;
}

void UserDefault::SetDoubleForKey(const std::string& key, double value) {
  Set(key, FormatFloating(value));
}

bool UserDefault::HasKey(const std::string& key) const {
  return static_cast<bool>(Find(key));
}

void UserDefault::DeleteKey(const std::string& key) {
  if (pugi::xml_node node = Find(key)) Root().remove_child(node);
}

void UserDefault::DeleteAllKeys() {
  pugi::xml_node root = Root();
  while (root.first_child()) root.remove_child(root.first_child());
  while (root.first_attribute()) root.remove_attribute(root.first_attribute());
}

std::string UserDefault::GetAllKeyValues() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  std::set<std::string, std::less<>> seen;
  for (pugi::xml_node n : Root().children()) {
    if (n.type() != pugi::node_element || !n.first_child() || !seen.insert(n.name()).second)
      continue;
    std::string value = NodeText(n.first_child());
    w.Key(n.name());
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void UserDefault::Save() const {
  if (!path_) return;
  Validate(*doc_);
  StringWriter writer;
  writer.text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  doc_->save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  // A carriage return written as it is would read back as a line feed.
  std::string out;
  out.reserve(writer.text.size());
  for (char c : writer.text) {
    if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  engine::ReplaceFileContents(*path_, out);
}

}  // namespace krodu
