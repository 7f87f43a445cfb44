// The repair offer as a description (its texts, fixed size, buttons and their actions) and what
// each way of closing it answers.
#include "guiviews/simple_mode/simple_mode_repair_dialog.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// Returns a preset answer and counts the dialogs asked for. A message box or a file chooser fails
// the test, since the offer should need neither.
class AnsweringDialogPrompts final : public UIPrompts {
 public:
  void messageBox(const std::string&, const std::string&, MessageIcon) override { ADD_FAILURE(); }
  bool askYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
  Result<std::string> runDialog(const UINode&) override {
    ++shown;
    return answer;
  }
  Result<std::string> chooseOpenFile(const std::string&, const std::string&) override {
    ADD_FAILURE();
    return std::string();
  }
  Result<std::string> answer;
  int shown = 0;
};

// Leaves the kind at its default, so the texts checked here are those of the guided start, not of
// the restore.
TEST(SimpleRepairDialogTest, TheDescription) {
  const UINode d = simpleRepairDialogDescription({"Windows-служба не запущена", "DNS-Прокси выключен"});
  EXPECT_EQ(d.kind, UIKind::dialog);
  EXPECT_EQ(d.text, "Проверка завершена");
  // Equal minimum and maximum are what make the size fixed: 590 wide and 340 high.
  EXPECT_EQ(d.minWidth, 590);
  EXPECT_EQ(d.maxWidth, 590);
  EXPECT_EQ(d.minHeight, 340);
  EXPECT_EQ(d.maxHeight, 340);
  ASSERT_EQ(d.children.size(), 3u);

  const UINode& heading = d.children[0];
  EXPECT_EQ(heading.kind, UIKind::label);
  EXPECT_EQ(heading.text, "Требуются исправления");
  EXPECT_TRUE(heading.bold);
  EXPECT_EQ(heading.pointSize, 11);

  const UINode& box = d.children[1];
  EXPECT_EQ(box.kind, UIKind::reportBox);
  EXPECT_EQ(box.stretch, 1);
  // Two reasons give two bulleted lines between the introduction and the instruction, with a blank
  // line on either side.
  EXPECT_EQ(box.text,
            "Проверка обнаружила изменения или неисправности, которые можно попытаться исправить автоматическим "
            "запуском:\r\n\r\n• Windows-служба не запущена\r\n• DNS-Прокси выключен\r\n\r\nНажмите «Запустить "
            "исправление». Программа сохранит текущие настройки и выполнит необходимые действия по шагам.");

  const UINode& row = d.children[2];
  // The spacer counts as a child, so two buttons make three entries and the accepting button is at
  // index 1.
  ASSERT_EQ(row.children.size(), 3u);
  EXPECT_EQ(row.children[0].kind, UIKind::spacer);
  const UINode& repair = row.children[1];
  EXPECT_EQ(repair.text, "Запустить исправление");
  // The action, not the visible label, is what the dialog answers and what the caller compares.
  EXPECT_EQ(repair.action, kSimpleRepairAccept);
  EXPECT_EQ(repair.minWidth, 175);
  EXPECT_TRUE(repair.defaultButton);
  const UINode& close = row.children[2];
  EXPECT_EQ(close.text, "Закрыть");
  EXPECT_EQ(close.action, kSimpleRepairClose);
  EXPECT_EQ(close.minWidth, 90);
  // Only one button may be the default, and it is the accepting one.
  EXPECT_FALSE(close.defaultButton);
}

// Feeds each kind of answer through the same call. Just the accepting action gives true; the
// closing action, an empty string and an error give false, and of these the error alone leaves a
// log line, ending in the error's message.
TEST(SimpleRepairDialogTest, OnlyTheRepairButtonAgrees) {
  struct Case {
    const char* title;
    Result<std::string> answer;
    bool agreed;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"repair", std::string(kSimpleRepairAccept), true, {}},
      {"close", std::string(kSimpleRepairClose), false, {}},
      {"escape_or_no_window", std::string(), false, {}},
      {"not_built",
       std::unexpected(Error("диалог не создан")),
       false,
       {"Не удалось показать предложение исправления после проверки: диалог не создан"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    AnsweringDialogPrompts prompts;
    prompts.answer = c.answer;
    std::vector<std::string> logged;
    EXPECT_EQ(showSimpleRepairDialog(prompts, {"DNS-Прокси выключен"},
                                     [&logged](const std::string& line) { logged.push_back(line); }),
              c.agreed);
    // Holds for the failing row too: the dialog is tried once and not repeated.
    EXPECT_EQ(prompts.shown, 1);
    EXPECT_EQ(logged, c.logged);
  }
}

TEST(SimpleRepairDialogTest, NoReasonShowsNothing) {
  AnsweringDialogPrompts prompts;
  // The prompts would accept, so false can only come from the check for empty reasons, and the
  // count of zero confirms that no dialog was run.
  prompts.answer = std::string(kSimpleRepairAccept);
  EXPECT_FALSE(showSimpleRepairDialog(prompts, {}));
  EXPECT_EQ(prompts.shown, 0);
}

}  // namespace
}  // namespace vk
