/*
 * Tests argument quoting, program lookup, detached starts and the process runner against real
 * processes. Most children are this same binary: a static initializer finds the role flag in the
 * first argument, plays that role and exits, so no helper program has to be built. A test picks
 * the role in the argument list, and the child's output, exit code or written file carries back
 * what it saw. Roles and tests therefore share text formats, such as "pid=" before a number, and
 * both sides must change together. Roles that sleep do so for two minutes, far longer than the
 * deadlines set here.
 */
#include "platform/win32/process_win32.h"

#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs the Windows types first.
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/windows_command_line.h"
#include "platform/code_page.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/win32/wide.h"

namespace vk::platform::win32 {
namespace {

// The test binary doubles as the program under test: started with "--vk-child=<role>" it
// plays that role and exits before the test runner starts.
constexpr std::wstring_view kRoleFlag = L"--vk-child=";

// A pipe may take fewer bytes than offered, so the rest is offered again until nothing is left. A
// failed or zero-byte write ends the loop, since repeating it could spin forever; the parent then
// simply sees shorter output.
void writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) return;
    bytes.remove_prefix(n);
  }
}

// Letters of several OEM code pages; those the machine's lacks become its default character.
constexpr const wchar_t* kOEMSample = L"caf\u00e9 \u0416\u0451 TTL=128";

// The child role and the test's expectation both call this, so they agree on any machine, whatever
// its code page. With length -1 the count includes the terminating NUL, which is cut off at the
// end. If the conversion fails, n is 0 and the one-byte buffer shrinks to an empty string.
std::string oemBytes(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_OEMCP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, text, -1, bytes.data(), n, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);  // the NUL
  return bytes;
}

// Starts this binary again in another role, sharing our standard output and error.
DWORD spawnSelf(const wchar_t* role) {
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring line = makeCommandLine(self, {std::wstring(kRoleFlag) + role});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer, not a
  // constant. TRUE lets the child inherit the standard handles named above; without it the
  // grandchild would not hold the runner's pipe. A failed start returns 0, which pidIn also uses
  // for "no id".
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0;
  // Closing these handles does not end the child; it runs on by itself and is known only by its
  // id.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

// The return value becomes the child's exit code. 98 (a missing argument) and 99 (an unknown role)
// mark a mistake in the test's own call.
int playRole(std::wstring_view role) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (role == L"echo-args") {
    // Length-prefixed, so blanks, quotes and empty arguments are visible exactly.
    std::string text;
    // Sizes count UTF-8 bytes, and the role flag is echoed first. An empty argument shows as "0:;"
    // and "a\tb" as "3:" with its three bytes and ";".
    for (const std::string& a : commandLineArgs(0, nullptr)) text += std::to_string(a.size()) + ":" + a + ";";
    writeAll(out, text);
    return 0;
  }
  if (role == L"interleave") {
    for (int i = 1; i <= 3; ++i) {
      // These writes go straight to the handles with no buffering in between, so the order in the
      // pipe is the order of the calls.
      writeAll(out, "out" + std::to_string(i) + " ");
      writeAll(err, "err" + std::to_string(i) + " ");
    }
    return 0;
  }
  if (role == L"stdin") {
    char buffer[16];
    DWORD n = 0;
    // End of input can show as a failed read or as a successful one of 0 bytes, depending on what
    // the handle is. Both are reported as "read 0".
    const BOOL ok = ::ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr);
    writeAll(out, "read " + std::to_string(ok ? n : 0));
    return 0;
  }
  if (role == L"big") {
    // 1023 letters and a newline make 1024 bytes, written 1024 times: 1 MiB. A parent that read
    // only after the exit could leave this child blocked on a full pipe.
    const std::string line(1023, 'x');
    for (int i = 0; i < 1024; ++i) writeAll(out, line + "\n");
    return 0;
  }
  if (role == L"note-folder") {
    // The current folder and the later arguments into the file named first, then a long sleep.
    const std::vector<std::string> args = commandLineArgs(0, nullptr);
    // args[0] is the role flag and args[1] the file to write; what follows is joined with "|".
    // With "two words" and "" the text is the folder, then "|two words|".
    if (args.size() < 2) return 98;
    std::string text = currentDirectory();
    for (std::size_t i = 2; i < args.size(); ++i) text += "|" + args[i];
    auto path = toWide(args[1]);
    // Share mode 0 keeps others from opening the file until it is closed, so a reader that gets in
    // finds the whole text.
    HANDLE f = CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    writeAll(f, text);
    CloseHandle(f);
    Sleep(120000);
    return 0;
  }
  if (role == L"oem-text") {
    // As a console program prints for a pipe: in the OEM code page.
    writeAll(out, oemBytes(kOEMSample));
    return 0;
  }
  // The code starts after the five characters of "exit=", so "exit=7" returns 7.
  if (role.starts_with(L"exit=")) return std::stoi(std::wstring(role.substr(5)));
  if (role == L"sleep") {
    // Bounded, so a sleeper that a broken runner fails to end still goes away by itself.
    Sleep(120000);
    return 0;
  }
  if (role == L"spawn-and-sleep" || role == L"spawn-and-exit") {
    const DWORD pid = spawnSelf(L"sleep");
    // The id is written before the sleep, so the test can still read it from the output after the
    // deadline has ended this process.
    writeAll(out, "pid=" + std::to_string(pid) + "\n");
    if (role == L"spawn-and-sleep") Sleep(120000);
    return 0;
  }
  writeAll(err, "unknown role");
  return 99;
}

// Runs during static initialization, before main. ExitProcess does not return, so a child never
// reaches the test runner; in a normal run the lambda frees argv and yields false. A role must not
// depend on globals of other source files that are built at run time, because they may not exist
// yet.
[[maybe_unused]] const bool kRolePlayed = [] {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv != nullptr && argc >= 2 && std::wstring_view(argv[1]).starts_with(kRoleFlag)) {
    ExitProcess(static_cast<UINT>(playRole(std::wstring_view(argv[1]).substr(kRoleFlag.size()))));
  }
  if (argv != nullptr) LocalFree(argv);
  return false;
}();

std::string selfPath() {
  auto p = executablePath();
  return p ? *p : std::string();
}

// Callers that leave the timeout out pass zero and expect the child to run to its own end.
ProcessOutcome runSelf(std::vector<std::string> args, std::chrono::milliseconds timeout = {}) {
  return makeProcessRunner()->run({selfPath(), std::move(args), timeout});
}

// Whether a process has ended within a generous bound. One still running is ended here, so a
// failing test does not leave it holding the test's own output open.
bool processEnded(DWORD pid) {
  // SYNCHRONIZE is needed for the wait and PROCESS_TERMINATE for the fallback below. Any open
  // error other than "no such process" counts as not ended.
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (h == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
  const bool ended = WaitForSingleObject(h, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(h, 1);
  CloseHandle(h);
  return ended;
}

// stoul stops at the newline, so "pid=4312\n" gives 4312. Missing text gives 0, the same as a
// failed spawn, and the tests reject both with one check.
DWORD pidIn(const std::string& output) {
  const auto at = output.find("pid=");
  if (at == std::string::npos) return 0;
  return static_cast<DWORD>(std::stoul(output.substr(at + 4)));
}

TEST(ArgumentQuoting, CommandLineToArgvGivesArgumentsBack) {
  // Backslashes matter only in front of a quote. An argument with a blank has to be quoted, so the
  // last backslash of "trail \" must be doubled or it would escape the closing quote.
  const std::vector<std::wstring> args = {L"",          L"plain",    L"two words", L"tab\there",
                                          L"quote\"in", L"trail\\",  L"trail \\",  L"\\\"",
                                          L"\\\\\"",    L"a\\\\b c", L"\"\"",      L"\u0421\u0435\u0442\u044C 2"};
  const std::wstring program = L"C:\\Program Files\\Vardelkin\\Vardelkin.exe";
  const std::wstring line = makeCommandLine(program, args);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  // The strings live in the block that argv points to, so they are copied before LocalFree. The
  // program comes first, which is why argument i is found at i + 1.
  std::vector<std::wstring> parsed(argv, argv + argc);
  LocalFree(argv);
  ASSERT_EQ(parsed.size(), args.size() + 1) << fromWide(line);
  EXPECT_EQ(parsed[0], program);
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parsed[i + 1], args[i]) << "argument " << i;
}

// The parameter text of a shell start, behind the program as the shell puts it.
TEST(ArgumentQuoting, QuotedArgsComeBackFromCommandLineToArgv) {
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"--apply-update", "--update-target=C:\\Program Files\\Vardelkin\\Vardelkin.exe", "--update-parent=0"},
      {"two words", "tab\there", "trailing\\", "spaced trailing \\", "\\\\", "\\\\ x"},
      {"a\"b", "\"", "\"\"", "\\\"", "x\\\"y z", "\"quoted\""},
      {"--update-previous=15.13.35 beta", "C:\\dir\\", "\xD0\xA1\xD0\xB5\xD1\x82\xD1\x8C 2", "", "end"},
  };
  for (const auto& args : cases) {
    const std::string text = quoteWindowsArgs(args);
    // quoteWindowsArgs covers only the arguments. The program is put in front by hand because
    // CommandLineToArgvW parses the first item by other rules, and the loop below starts at 1 to
    // skip it.
    const auto line = toWide("\"C:\\Program Files\\Vardelkin\\Vardelkin.exe\" " + text);
    ASSERT_TRUE(line);
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line->c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> parsed;
    for (int i = 1; i < argc; ++i) parsed.push_back(fromWide(argv[i]));
    LocalFree(argv);
    EXPECT_EQ(parsed, args) << text;
  }
}

// Starts a child that notes its folder and arguments in a file and then sleeps. The test checks
// that it is alive, reads the note, ends the child and sees the same wait handle report the end.
TEST(DetachedStart, RunsInItsFolderAndCanBeAwaited) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // The process id keeps test runs at the same time out of each other's folder, and the blanks put
  // the quoting of paths to work.
  const std::string folder = fromWide(temp) + "vk detached " + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(toWide(folder)->c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string note = folder + "\\note.txt";
  auto pid = startDetachedProcess({selfPath(), {"--vk-child=note-folder", note, "two words", ""}, folder});
  ASSERT_TRUE(pid) << pid.error().message();
  auto handle = openProcessForWait(*pid);
  ASSERT_TRUE(handle) << handle.error().message();
  // A wait that runs out shows the child is still alive, so the image path can be asked for next.
  EXPECT_EQ((*handle)->waitForExit(std::chrono::milliseconds(50)), ProcessWaitResult::timedOut);
  EXPECT_EQ(_wcsicmp(toWide(processImagePath(*pid))->c_str(), toWide(selfPath())->c_str()), 0)
      << processImagePath(*pid) << " / " << selfPath();
  std::string text;
  // Polls for up to 1000 times 10 ms, about ten seconds. The open fails while the file is missing
  // or the child still holds it, and each failure just leads to the next try.
  for (int i = 0; i < 1000 && text.empty(); ++i) {
    Sleep(10);
    HANDLE f = CreateFileW(toWide(note)->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) continue;
    char buffer[4096];
    DWORD n = 0;
    if (::ReadFile(f, buffer, sizeof buffer, &n, nullptr)) text.assign(buffer, n);
    CloseHandle(f);
  }
  EXPECT_EQ(_wcsicmp(toWide(text)->c_str(), toWide(folder + "|two words|")->c_str()), 0) << text;
  // The handle from openProcessForWait may only wait, so ending the child takes a second one with
  // the right to terminate.
  UniqueHandle sleeper(OpenProcess(PROCESS_TERMINATE, FALSE, *pid));
  ASSERT_TRUE(sleeper.valid());
  TerminateProcess(sleeper.get(), 1);
  EXPECT_EQ((*handle)->waitForExit(std::chrono::milliseconds(30000)), ProcessWaitResult::ended);
  // The folder is the child's current directory and cannot be removed while the child lives, so
  // the wait comes first. The note goes before the folder because RemoveDirectoryW takes only
  // empty ones.
  DeleteFileW(toWide(note)->c_str());
  RemoveDirectoryW(toWide(folder)->c_str());
}

TEST(ProgramLookup, BareNameMissingFromPath) {
  auto found = findProgram("vk-no-such-program-7f3a.exe");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "exec: \"vk-no-such-program-7f3a.exe\": executable file not found in %PATH%");
}

TEST(ProgramLookup, FindsSystemProgramsWithOrWithoutExtension) {
  for (const char* name : {"cmd.exe", "cmd", "CMD.EXE"}) {
    auto found = findProgram(name);
    ASSERT_TRUE(found.has_value()) << name << ": " << found.error().message();
    // A backslash in the result shows that a path came back and not the bare name.
    EXPECT_NE(fromWide(*found).find('\\'), std::string::npos) << fromWide(*found);
  }
}

// This binary's own folder is made current, so a search of either the current or the executable's
// folder would find the name. The test needs that folder to be absent from PATH.
TEST(ProgramLookup, CurrentFolderIsNotSearched) {
  const std::string self = selfPath();
  const std::string folder = self.substr(0, self.find_last_of('\\'));
  const std::string name = self.substr(self.find_last_of('\\') + 1);
  wchar_t previous[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(toWide(folder)->c_str()));
  auto found = findProgram(name);
  // The current directory belongs to the whole process, so it is put back before the check and
  // later tests do not inherit it.
  SetCurrentDirectoryW(previous);
  EXPECT_FALSE(found.has_value());
}

TEST(ProcessRunner, MissingProgramIsAStartError) {
  const ProcessOutcome r = makeProcessRunner()->run({"vk-no-such-program-7f3a.exe", {}, {}});
  ASSERT_TRUE(r.startError.has_value());
  EXPECT_EQ(r.startError->message(), "exec: \"vk-no-such-program-7f3a.exe\": executable file not found in %PATH%");
  EXPECT_TRUE(r.output.empty());
  EXPECT_FALSE(r.timedOut);
}

TEST(ProcessRunner, MissingFullPathGivesTheSystemText) {
  const ProcessOutcome r = makeProcessRunner()->run({"C:\\vk-no-such-folder\\x.exe", {}, {}});
  ASSERT_TRUE(r.startError.has_value());
  EXPECT_TRUE(r.startError->message().starts_with("fork/exec C:\\vk-no-such-folder\\x.exe: "))
      << r.startError->message();
  // The system's wording depends on the Windows language, so the test only asks that some text
  // follows the prefix.
  EXPECT_GT(r.startError->message().size(), std::string("fork/exec C:\\vk-no-such-folder\\x.exe: ").size());
}

TEST(ProcessRunner, NulInProgramOrArgumentFailsToStart) {
  const std::vector<ProcessRequest> requests = {
      {std::string("cmd\0.exe", 8), {}, {}},
      {selfPath(), {"--vk-child=exit=0", std::string("a\0b", 3)}, {}},
  };
  for (const ProcessRequest& request : requests) {
    const ProcessOutcome r = makeProcessRunner()->run(request);
    ASSERT_TRUE(r.startError.has_value());
    EXPECT_TRUE(r.startError->is(textHoldsNul)) << r.startError->message();
    EXPECT_EQ(r.startError->message().find('\0'), std::string::npos);
  }
}

TEST(ProcessRunner, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {
      "",    "plain", "name=Ethernet 2", "quote\"in", "trail\\", "trail \\", "\\\"", "\xD0\xA1\xD0\xB5\xD1\x82\xD1\x8C",
      "a\tb"};
  std::vector<std::string> request = {"--vk-child=echo-args"};
  request.insert(request.end(), args.begin(), args.end());
  const ProcessOutcome r = runSelf(request);
  ASSERT_FALSE(r.startError.has_value()) << r.startError->message();
  // The child echoes its role flag too, so the expected text begins with it. The Cyrillic word has
  // four letters but counts as 8, its UTF-8 bytes.
  std::string expected = std::to_string(request[0].size()) + ":" + request[0] + ";";
  for (const std::string& a : args) expected += std::to_string(a.size()) + ":" + a + ";";
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(ProcessRunner, ExitCodesPassThrough) {
  // 1000 does not fit in a byte, so a code cut to eight bits would show here.
  for (int code : {0, 1, 7, 255, 1000}) {
    const ProcessOutcome r = runSelf({"--vk-child=exit=" + std::to_string(code)});
    ASSERT_FALSE(r.startError.has_value()) << r.startError->message();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, code);
  }
}

// The order can only hold if both streams of the child lead to one pipe; two pipes read apart
// would lose it.
TEST(ProcessRunner, OutputAndErrorShareOneStreamInOrder) {
  const ProcessOutcome r = runSelf({"--vk-child=interleave"});
  EXPECT_EQ(r.output, "out1 err1 out2 err2 out3 err3 ");
}

TEST(ProcessRunner, OutputIsNamedInTheOEMCodePageAndReadsBackAsText) {
  const ProcessOutcome r = runSelf({"--vk-child=oem-text"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.outputCodePage, GetOEMCP());
  EXPECT_EQ(r.output, oemBytes(kOEMSample));
  // What the OEM code page keeps of the sample, read back through that code page.
  const std::string bytes = oemBytes(kOEMSample);
  // Decoding never gives more UTF-16 units than there are bytes, so one per byte is enough room;
  // the resize then cuts to the real count.
  std::wstring kept(bytes.size(), L'\0');
  kept.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                                           kept.data(), static_cast<int>(kept.size()))));
  EXPECT_EQ(codePageToUTF8(r.output, r.outputCodePage), fromWide(kept));
  // ASCII survives in the OEM code pages, so this part must come back even where the letters
  // before it were replaced.
  EXPECT_NE(codePageToUTF8(r.output, r.outputCodePage).find(" TTL=128"), std::string::npos);
}

TEST(ProcessRunner, StandardInputIsEmpty) {
  const ProcessOutcome r = runSelf({"--vk-child=stdin"});
  EXPECT_EQ(r.output, "read 0");
}

TEST(ProcessRunner, LargeOutputIsCapturedWhole) {
  const ProcessOutcome r = runSelf({"--vk-child=big"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.size(), 1024u * 1024u);
}

TEST(ProcessRunner, BareNameRunsFromPath) {
  const ProcessOutcome r = makeProcessRunner()->run({"cmd.exe", {"/c", "echo", "vk-marker"}, {}});
  ASSERT_FALSE(r.startError.has_value()) << r.startError->message();
  EXPECT_EQ(r.exitCode, 0);
  // Searched for rather than compared, because echo adds a line end.
  EXPECT_NE(r.output.find("vk-marker"), std::string::npos) << r.output;
}

TEST(ProcessRunner, DeadlineEndsAHangingProgram) {
  // The child would sleep 120 s, so only the 300 ms deadline can end it this soon. Such a run
  // reports -1 as its exit code.
  const ProcessOutcome r = runSelf({"--vk-child=sleep"}, std::chrono::milliseconds(300));
  EXPECT_FALSE(r.startError.has_value());
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
}

TEST(ProcessRunner, DeadlineEndsTheWholeTree) {
  // The grandchild holds our output pipe; the run must still end and take it down too.
  const ProcessOutcome r = runSelf({"--vk-child=spawn-and-sleep"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.timedOut);
  const DWORD grandchild = pidIn(r.output);
  ASSERT_NE(grandchild, 0u) << "grandchild not started before the deadline: " << r.output;
  EXPECT_TRUE(processEnded(grandchild));
}

TEST(ProcessRunner, LeftoverGrandchildEndsWithTheProgram) {
  // Without the job, the grandchild would keep the pipe open and the run would wait on it.
  const ProcessOutcome r = runSelf({"--vk-child=spawn-and-exit"}, std::chrono::seconds(60));
  EXPECT_FALSE(r.timedOut) << "the run waited for the grandchild";
  EXPECT_EQ(r.exitCode, 0);
  const DWORD grandchild = pidIn(r.output);
  ASSERT_NE(grandchild, 0u) << r.output;
  EXPECT_TRUE(processEnded(grandchild));
}

}  // namespace
}  // namespace vk::platform::win32
