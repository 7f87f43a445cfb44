// The validation dialog: its description and text in both variants, the answers, and the open
// runtime dialog that follows the problem and closes itself only on a complete snapshot.
#include "guiviews/validation/validation_dialog.h"

#include <gtest/gtest.h>

#include "support/fake_window_shell.h"
#include "support/scripted_dialogs.h"

namespace vk {
namespace validation_dialog_test {

using testing::ScriptedDialogs;

// Required is not set here but left to addReason; the refresh tests depend on it being true for a
// need with reasons, or their text would never be replaced.
StartupValidationNeed needWith(std::vector<std::string> reasons, bool runtime = false, bool firstSetup = false) {
  StartupValidationNeed n;
  for (const std::string& r : reasons) n.addReason(r);
  n.Runtime = runtime;
  n.FirstSetup = firstSetup;
  return n;
}

// The expected texts are spelled out in full, so a change of wording or of a line break in the
// dialog has to be repeated here. Between them the two cases take both branches of Runtime and of
// FirstSetup.
TEST(StartupValidationDialogText, BothVariantsByteForByte) {
  EXPECT_EQ(startupValidationDialogText(needWith({"Первая.", "Вторая."}, false, true)),
            "Vardelkin обнаружил, что требуется контрольная проверка.\r\n\r\n• Первая.\r\n• Вторая.\r\n\r\n"
            "Автоматическая проверка службы после загрузки Windows продолжает работать. Причины проверки перечислены "
            "выше; ранее сохранённые разрешения не сбрасываются.\r\n\r\n"
            "Подключите VPN и нажмите «Начать настройку». Программа проведёт первый запуск по шагам.");
  EXPECT_EQ(startupValidationDialogText(needWith({"Сбой."}, true)),
            "Vardelkin обнаружил, что требуется контрольная проверка.\r\n\r\n• Сбой.\r\n\r\n"
            "Это сообщение о текущей неисправности, а не повторный запрос ранее выданных разрешений. Сохранённые "
            "разрешения не сбрасываются. Автоматическое восстановление службы продолжается; если проблема исчезнет, "
            "это окно закроется автоматически.\r\n\r\n"
            "Нажмите «Проверить и исправить». Текущие пользовательские настройки будут сохранены.");
}

// Runtime and first setup vary separately: the first changes the title, heading and default
// button, the second only the label of the action button.
TEST(ValidationDialogDescription, TitlesHeadingsAndButtonsFollowTheVariant) {
  struct Case {
    bool runtime, firstSetup;
    const char *title, *heading, *action;
  };
  for (const Case& c :
       {Case{false, true, "Требуется контрольная проверка", "Требуется участие пользователя", "Начать настройку"},
        Case{false, false, "Требуется контрольная проверка", "Требуется участие пользователя", "Проверить и исправить"},
        Case{true, false, "Проверка работы службы", "Служба требует внимания", "Проверить и исправить"}}) {
    const StartupValidationNeed need = needWith({"Причина."}, c.runtime, c.firstSetup);
    // The same flag goes into the need and the call, because the text reads one and the layout the
    // other.
    const UINode d = validationDialogDescription(need, c.runtime);
    EXPECT_EQ(d.kind, UIKind::dialog);
    EXPECT_EQ(d.text, c.title);
    EXPECT_EQ(d.minWidth, 570);
    EXPECT_EQ(d.minHeight, 330);
    EXPECT_EQ(d.maxWidth, d.minWidth) << "not resizable";
    EXPECT_EQ(d.maxHeight, d.minHeight);
    // The exact counts are asserted before the children are indexed, since a missing node would
    // otherwise mean a read past the end.
    ASSERT_EQ(d.children.size(), 3u);
    EXPECT_EQ(d.children[0].text, c.heading);
    EXPECT_TRUE(d.children[0].bold);
    EXPECT_EQ(d.children[0].pointSize, 11);
    // Looked up by its slot name and not by position: the refresh finds the box under the same
    // name, so losing the name would stop the updates.
    const UINode* box = findNamed(d, kValidationDialogTextSlot);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->kind, UIKind::reportBox);
    EXPECT_EQ(box->text, startupValidationDialogText(need));
    const UINode& row = d.children[2];
    ASSERT_EQ(row.children.size(), 3u);
    EXPECT_EQ(row.children[0].kind, UIKind::spacer);
    EXPECT_EQ(row.children[1].text, c.action);
    EXPECT_EQ(row.children[1].action, kValidationDialogAccept);
    EXPECT_EQ(row.children[1].minWidth, 165);
    // The offer that comes up by itself defaults to the harmless choice and takes no keys typed before it.
    EXPECT_EQ(row.children[1].defaultButton, !c.runtime);
    EXPECT_EQ(row.children[2].text, "Позже");
    EXPECT_EQ(row.children[2].minWidth, 90);
    EXPECT_EQ(row.children[2].defaultButton, c.runtime);
    EXPECT_EQ(d.unasked, c.runtime);
  }
}

struct DialogFixture : ::testing::Test {
  ValidationDialogDeps deps() {
    return {.shell = shell, .prompts = prompts, .log = [this](const std::string& line) { log.push_back(line); }};
  }
  testing::FakeWindowShell shell;
  ScriptedDialogs prompts;
  std::vector<std::string> log;
  // Declared last because deps() binds references to the shell and the prompts and captures the
  // log, and members are built in the order of declaration.
  ValidationDialogs dialogs{deps()};
};

// Three answers are tried: the action, the later button and one that is neither. Just the first
// may give true, in the start-up variant as in the runtime one.
TEST_F(DialogFixture, OnlyTheActionButtonAccepts) {
  const StartupValidationNeed need = needWith({"Причина."});
  prompts.answer = kValidationDialogAccept;
  EXPECT_TRUE(dialogs.showValidationDialog(need, false));
  EXPECT_EQ(shell.windowShown, 1) << "the window comes up first";
  prompts.answer = kValidationDialogLater;
  EXPECT_FALSE(dialogs.showValidationDialog(need, false));
  prompts.answer = "";
  EXPECT_FALSE(dialogs.showValidationDialog(need, true));
  // The last call was a runtime one, so this shows that the registration ends together with the
  // dialog.
  EXPECT_FALSE(dialogs.runtimeDialogOpen());
}

// The scripted answer is an acceptance throughout, so each false must come from the guard or the
// failed build and not from the user's choice.
TEST_F(DialogFixture, NothingWithoutAWindowOrWhileExitingAndAFailedBuildIsLogged) {
  prompts.answer = kValidationDialogAccept;
  shell.windowExists = false;
  EXPECT_FALSE(dialogs.showValidationDialog(needWith({"x"}), false));
  shell.windowExists = true;
  shell.exiting = true;
  EXPECT_FALSE(dialogs.showValidationDialog(needWith({"x"}), false));
  // The guards come before any side effect: no dialog was shown, and the window was not brought up
  // from the tray either.
  EXPECT_TRUE(prompts.shown.empty());
  EXPECT_EQ(shell.windowShown, 0);

  shell.exiting = false;
  prompts.buildError = "нет ресурсов";
  // The runtime variant is used on purpose, as it is the one that could leave a registration
  // behind.
  EXPECT_FALSE(dialogs.showValidationDialog(needWith({"x"}), true));
  EXPECT_FALSE(dialogs.runtimeDialogOpen()) << "the registration is cleared after a failed build too";
  EXPECT_EQ(log, std::vector<std::string>{"Не удалось показать запрос контрольной проверки: нет ресурсов"});
}

// The refreshes are made from whileOpen, that is, while showValidationDialog is still waiting,
// just as snapshots arrive during a modal dialog.
TEST_F(DialogFixture, AnOpenRuntimeDialogFollowsTheNeedAndClosesOnlyOnACompleteSnapshot) {
  prompts.answer = kValidationDialogAccept;
  prompts.textSlot = kValidationDialogTextSlot;
  const StartupValidationNeed grown = needWith({"Первая.", "Вторая."}, true);
  // Starts as true so that the test also fails if the callback never runs.
  bool closedEarly = true;
  prompts.whileOpen = [&](ScriptedDialogs::OpenDialog& open) {
    EXPECT_TRUE(dialogs.runtimeDialogOpen());
    // A problem that is still there replaces the text even on an incomplete snapshot; only closing
    // has to wait for a complete one.
    dialogs.refreshRuntimeValidationDialog(grown, false);
    // An empty need has Required false: with complete false it changes nothing, and the same need
    // with true cancels the dialog two lines further on.
    dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, false);
    closedEarly = open.cancelled;
    dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, true);
  };
  // The script would have accepted, yet the cancel wins and the call gives false.
  EXPECT_FALSE(dialogs.showValidationDialog(needWith({"Первая."}, true), true));
  EXPECT_FALSE(closedEarly) << "an incomplete snapshot leaves it open";
  EXPECT_TRUE(dialogs.runtimeValidationRecovered);
  // The last text is still the one with two reasons: closing the dialog does not write the empty
  // need into the box.
  EXPECT_EQ(prompts.lastText, startupValidationDialogText(grown));
  EXPECT_FALSE(dialogs.runtimeDialogOpen());

  // No dialog open: nothing to do.
  dialogs.runtimeValidationRecovered = false;
  // The same call that closed the dialog before now stops at the null pointer, so the recovered
  // flag stays down.
  dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, true);
  EXPECT_FALSE(dialogs.runtimeValidationRecovered);
}

// The snapshot is complete but the need is still required, so the refresh passes the closing
// branch and reaches the text comparison.
TEST_F(DialogFixture, AnUnchangedNeedLeavesTheTextAlone) {
  const StartupValidationNeed need = needWith({"Первая."}, true);
  // Minus one cannot come from a real run without writes, so a callback that never ran fails the
  // check for zero.
  int writes = -1;
  prompts.whileOpen = [&](ScriptedDialogs::OpenDialog& open) {
    auto* box = static_cast<testing::FakeSlot*>(open.slot(kValidationDialogTextSlot));
    // Only the difference counts, so writes made while the dialog was being built do not matter.
    const int before = box->textWrites;
    dialogs.refreshRuntimeValidationDialog(need, true);
    writes = box->textWrites - before;
  };
  dialogs.showValidationDialog(need, true);
  EXPECT_EQ(writes, 0);
}

TEST_F(DialogFixture, TheStartupVariantIsNeverRegistered) {
  prompts.whileOpen = [&](ScriptedDialogs::OpenDialog& open) {
    EXPECT_FALSE(dialogs.runtimeDialogOpen());
    // This need and flag would close a runtime dialog; here the pointer was never set, so the
    // dialog stays open and the acceptance below still gets through.
    dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, true);
    EXPECT_FALSE(open.cancelled);
  };
  prompts.answer = kValidationDialogAccept;
  EXPECT_TRUE(dialogs.showValidationDialog(needWith({"x"}), false));
}

}  // namespace validation_dialog_test
}  // namespace vk
