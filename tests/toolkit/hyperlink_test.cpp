// Link mark-up in UI text: the rewrite, the label boxes, taps and the scripts' event.
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/scene_object.h"
#include "engine/core/screen.h"
#include "engine/core/transform.h"
#include "engine/lua/callable.h"
#include "engine/ui/canvas.h"
#include "engine/ui/input_module.h"
#include "engine/ui/rect_transform.h"
#include "script/lua_env_util.h"
#include "support/player_fixture.h"
#include "toolkit/hyperlink_text.h"

namespace {

using engine::LogLevel;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using krodu::HyperlinkInfo;
using krodu::HyperlinkText;
using Strings = std::vector<std::string>;

// Every match with all its groups, straight from PCRE2 with the options the system's
// regular expressions use, so the groups are checked apart from the component's code.
std::vector<Strings> MatchGroups(const std::string& pattern, const std::string& text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_DOTALL,
                                   &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << pattern;
  if (!code) return {};
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  std::vector<Strings> matches;
  PCRE2_SIZE start = 0;
  int groups;
  while ((groups = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                               0, data, nullptr)) > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    Strings match{"@" + std::to_string(ov[0])};
    for (int g = 0; g < groups; ++g)
      match.push_back(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    matches.push_back(match);
    start = ov[1];  // the link pattern never matches empty
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return matches;
}

// The mark-up as it was before "s" was let into targets.
const std::string kOldPattern = R"re(<a href=([^>\n\\s]+)>(.*?)(</a>))re";
const std::string kPattern = R"re(<a href=([^>\n\\]+)>(.*?)(</a>))re";

class Hyperlink : public testing_support::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    engine::Screen::SetResolution(800, 600);
    module_ = SceneObject::Create("events")->AddComponent<engine::StandaloneInputModule>();
    auto canvas = SceneObject::Create("canvas");
    canvas->AddComponent<engine::Canvas>();
    auto o = SceneObject::Create("label");
    o->transform()->SetParent(canvas->transform(), false);
    o->AddComponent<engine::RectTransform>()->sizeDelta = {300, 100};
    text_ = o->AddComponent<HyperlinkText>();
    text_->fontSize = 20;
  }
  void TearDown() override {
    krodu::LuaEnvUtil::Clear();
    PlayerTest::TearDown();
  }
  // The screen point at the middle of the quad of that UTF-16 unit of the drawn text.
  Vector2 ScreenOfUnit(int unit) {
    const auto& verts = text_->mesh().verts();
    engine::Vector3 sum{};
    for (int k = 0; k < 4; ++k)
      sum = sum + verts.at(static_cast<std::size_t>(unit * 4 + k)).position;
    const engine::Vector3 local{sum.x / 4, sum.y / 4, 0};
    return engine::RectTransformUtility::WorldToScreenPoint(
        nullptr, text_->rectTransform()->localToWorldMatrix().MultiplyPoint(local));
  }
  void Tap(Vector2 at) {
    module_->InjectPress(0, at);
    module_->InjectRelease(0, at);
    Step();
  }
  // Collects the targets the click event raises.
  Strings& Listen() {
    text_->onHrefClick()->AddListener([this](const std::string& t) { clicked_.push_back(t); });
    return clicked_;
  }

  Ref<engine::StandaloneInputModule> module_;
  Ref<HyperlinkText> text_;
  Strings clicked_;
};

TEST_F(Hyperlink, TheRewriteColoursLabelsAndCountsFourVerticesPerUtf16Unit) {
  struct Link {
    std::string name;
    int start, end;
  };
  struct Case {
    std::string text, output;
    std::vector<Link> links;
  } cases[] = {
      {"abc<a href=42>xyz</a>", "abc<color=blue>xyz</color>", {{"42", 60, 71}}},
      {"plain, no links", "plain, no links", {}},
      {"<a href=1>a</a> or <a href=2>bc</a>",
       "<color=blue>a</color> or <color=blue>bc</color>",
       {{"1", 48, 51}, {"2", (21 + 4 + 12) * 4, (37 + 2) * 4 - 1}}},
      // An empty label still makes a record, ending just before it starts.
      {"x<a href=7></a>", "x<color=blue></color>", {{"7", 52, 51}}},
      // The label is the shortest run, over line breaks too.
      {"<a href=1>a\nb</a>c</a>", "<color=blue>a\nb</color>c</a>", {{"1", 48, 59}}},
      // Two-unit characters before and inside the label.
      {"\xC3\xA9\xF0\x9F\x98\x80<a href=1>\xE4\xB8\xAD\xF0\x9F\x98\x80</a>",
       "\xC3\xA9\xF0\x9F\x98\x80<color=blue>\xE4\xB8\xAD\xF0\x9F\x98\x80</color>",
       {{"1", (3 + 12) * 4, (15 + 3) * 4 - 1}}},
      {"<a href=https://shop.example/sales>shop</a>",
       "<color=blue>shop</color>",
       {{"https://shop.example/sales", 48, 63}}},
      // A backslash or a line break in the target leaves the mark-up as it is.
      {"<a href=a\\b>x</a>", "<a href=a\\b>x</a>", {}},
      {"<a href=a\nb>x</a>", "<a href=a\nb>x</a>", {}},
      {"<a href=1>never closed", "<a href=1>never closed", {}},
  };
  for (const Case& c : cases) {
    text_->text = c.text;
    text_->SetVerticesDirty();
    EXPECT_EQ(text_->m_OutputText, c.output) << c.text;
    EXPECT_EQ(text_->text, c.text);
    ASSERT_EQ(text_->m_HrefInfos.size(), c.links.size()) << c.text;
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      const HyperlinkInfo& info = text_->m_HrefInfos[i];
      EXPECT_EQ(info.name, c.links[i].name) << c.text;
      EXPECT_EQ(info.startIndex, c.links[i].start) << c.text;
      EXPECT_EQ(info.endIndex, c.links[i].end) << c.text;
    }
  }
}

TEST_F(Hyperlink, LettingSIntoTargetsKeepsEveryEarlierMatchAndItsGroups) {
  const std::string before[] = {
      "abc<a href=42>xyz</a>",
      "<a href=1>a</a><a href=2>b</a>",
      "<a href=http://x.io/a?b=1&c=2>buy</a> then <a href=rule/7>rules</a>",
      "<a href=x y>label with s\nand a break</a>",
      "<a href=1><a href=2>nested</a></a>",
      "<a href=9></a>",
      "\xE4\xB8\xAD<a href=\xE9\xA1\xB5>\xE6\x96\x87</a>",
      "<a href=1>a</a>b</a>",
  };
  for (const std::string& text : before) {
    const auto old = MatchGroups(kOldPattern, text);
    ASSERT_FALSE(old.empty()) << text;
    EXPECT_EQ(MatchGroups(kPattern, text), old) << text;

    // The component finds the same targets and draws the same labels.
    text_->text = text;
    text_->SetVerticesDirty();
    ASSERT_EQ(text_->m_HrefInfos.size(), old.size()) << text;
    for (std::size_t i = 0; i < old.size(); ++i) EXPECT_EQ(text_->m_HrefInfos[i].name, old[i][2]);
  }

  const std::string https = "see <a href=https://shop.example/sales>the shop</a>";
  EXPECT_TRUE(MatchGroups(kOldPattern, https).empty());
  EXPECT_EQ(MatchGroups(kPattern, https),
            (std::vector<Strings>{{"@4", "<a href=https://shop.example/sales>the shop</a>",
                                   "https://shop.example/sales", "the shop", "</a>"}}));
  // The component's own compiled pattern agrees.
  std::vector<std::string> seen;
  HyperlinkText::s_HrefRegex().ForEachMatch(https,
                                            [&](std::string_view m) { seen.emplace_back(m); });
  EXPECT_EQ(seen, Strings{"<a href=https://shop.example/sales>the shop</a>"});
}

TEST_F(Hyperlink, ATapOnALabelRaisesItsTargetOnce) {
  Strings& clicked = Listen();
  text_->text = "go <a href=1>first</a> or <a href=2>second</a>";
  // Drawn: "go <color=blue>first</color> or <color=blue>second</color>".
  const int first = 3 + 12, second = 3 + 12 + 5 + 8 + 4 + 12;
  const auto& verts = text_->mesh().verts();
  EXPECT_EQ(text_->text, "go <a href=1>first</a> or <a href=2>second</a>");
  EXPECT_EQ(verts.at(static_cast<std::size_t>(second * 4)).color, engine::Color::blue());
  EXPECT_EQ(verts.at(0).color, text_->color);
  ASSERT_EQ(text_->m_HrefInfos.size(), 2u);
  EXPECT_EQ(text_->m_HrefInfos[1].boxes.size(), 1u);

  Tap(ScreenOfUnit(second + 2));
  EXPECT_EQ(clicked, Strings{"2"});
  Tap(ScreenOfUnit(first + 1));
  EXPECT_EQ(clicked, (Strings{"2", "1"}));
  // Plain text and the blank between the labels do nothing.
  Tap(ScreenOfUnit(1));
  Tap(ScreenOfUnit(first + 5 + 8 + 2));
  EXPECT_EQ(clicked, (Strings{"2", "1"}));
}

TEST_F(Hyperlink, AWrappedLabelGetsABoxPerLineAndEachTakesTaps) {
  Strings& clicked = Listen();
  text_->rectTransform()->sizeDelta = {160, 200};
  text_->text = "read the <a href=w>rules of play</a>";
  const int start = 9 + 12, length = 13;
  text_->mesh();
  ASSERT_EQ(text_->m_HrefInfos.size(), 1u);
  const HyperlinkInfo& info = text_->m_HrefInfos[0];

  // The lines the label's units were laid on, as the generator reports them.
  const auto& lines = text_->cachedTextGenerator().lines();
  std::vector<int> lineOf;
  for (int unit = start; unit < start + length; ++unit) {
    int line = 0;
    while (line + 1 < static_cast<int>(lines.size()) && lines[line + 1].startCharIdx <= unit)
      ++line;
    if (lineOf.empty() || lineOf.back() != line) lineOf.push_back(line);
  }
  ASSERT_EQ(lineOf.size(), 2u);
  ASSERT_EQ(info.boxes.size(), 2u);
  EXPECT_LT(info.boxes[1].yMax(), info.boxes[0].yMin());  // the second line is below

  // The first unit of the label and the last one, on different lines.
  Tap(ScreenOfUnit(start));
  Tap(ScreenOfUnit(start + length - 1));
  EXPECT_EQ(clicked, (Strings{"w", "w"}));
}

TEST_F(Hyperlink, LabelsWithoutQuadsOrWithoutSizeCannotBeTapped) {
  // An empty label: one box of no size where its place in the mesh is.
  text_->text = "x<a href=7></a>y";
  const auto& verts = text_->mesh().verts();
  ASSERT_EQ(text_->m_HrefInfos.size(), 1u);
  const HyperlinkInfo& empty = text_->m_HrefInfos[0];
  ASSERT_EQ(empty.boxes.size(), 1u);
  const auto& at = verts.at(static_cast<std::size_t>(empty.startIndex)).position;
  EXPECT_EQ(empty.boxes[0].position(), (Vector2{at.x, at.y}));
  EXPECT_EQ(empty.boxes[0].size(), Vector2{});

  // A label on a line cut off by the rectangle's height has no quads and so no boxes.
  Strings& clicked = Listen();
  text_->rectTransform()->sizeDelta = {300, 30};
  text_->text = "one\ntwo\nthree <a href=gone>label</a>";
  text_->mesh();
  ASSERT_EQ(text_->m_HrefInfos.size(), 1u);
  EXPECT_GE(text_->m_HrefInfos[0].startIndex, text_->mesh().currentVertCount());
  EXPECT_TRUE(text_->m_HrefInfos[0].boxes.empty());
  Tap({400, 300});
  EXPECT_EQ(clicked, Strings{});
}

TEST_F(Hyperlink, AssigningTheTextRewritesItAtTheNextMesh) {
  text_->text = "<a href=1>one</a>";
  text_->mesh();
  EXPECT_EQ(text_->m_OutputText, "<color=blue>one</color>");
  text_->text = "<a href=2>two</a> more";
  const int before = text_->mesh().currentVertCount();
  EXPECT_EQ(text_->m_OutputText, "<color=blue>two</color> more");
  EXPECT_EQ(before, (12 + 3 + 8 + 5) * 4);
  ASSERT_EQ(text_->m_HrefInfos.size(), 1u);
  EXPECT_EQ(text_->m_HrefInfos[0].name, "2");
  EXPECT_FALSE(text_->m_HrefInfos[0].boxes.empty());
}

TEST_F(Hyperlink, ScriptsListenReplaceTheEventAndSeeErrorsStopTheClick) {
  if (!krodu::LuaEnvUtil::LuaEnv) krodu::LuaEnvUtil::Init();
  auto& lua = *krodu::LuaEnvUtil::LuaEnv;
  text_->text = "<a href=shop/3>buy</a>";
  lua.DoString(R"lua(
  targets = {}
  function setup(link)
    link.onHrefClick:AddListener(function(t) targets[#targets + 1] = "old " .. t end)
    local event = HyperlinkText.HrefClickEvent()
    event:AddListener(function(t) targets[#targets + 1] = t end)
    link.onHrefClick = event
    link:SetVerticesDirty()
  end
  function breakIt(link)
    local event = HyperlinkText.HrefClickEvent()
    event:AddListener(function(t) error("listener failed on " .. t) end)
    event:AddListener(function(t) targets[#targets + 1] = "after the error" end)
    link.onHrefClick = event
  end
  )lua");
  lua.Global().Get("setup").AsFunction().Invoke(text_);
  Tap(ScreenOfUnit(12 + 1));
  auto targets = lua.Global().Get("targets").AsTable();
  EXPECT_EQ(targets.Length(), 1);
  EXPECT_EQ(targets.Get(1).AsString(), "shop/3");

  lua.Global().Get("breakIt").AsFunction().Invoke(text_);
  Tap(ScreenOfUnit(12 + 1));
  EXPECT_EQ(targets.Length(), 1);
  EXPECT_TRUE(log_.Contains(LogLevel::Error, "listener failed on shop/3"));

  // Clearing the event from a script leaves an empty one, not a missing one.
  lua.DoString("function clear(link) link.onHrefClick = nil end");
  lua.Global().Get("clear").AsFunction().Invoke(text_);
  ASSERT_NE(text_->onHrefClick(), nullptr);
  EXPECT_EQ(text_->onHrefClick()->listenerCount(), 0);
  Tap(ScreenOfUnit(12 + 1));
}

}  // namespace
