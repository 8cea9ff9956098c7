/*
 * Checks how a folder reaches the program and how it is passed on when writing is denied. The
 * folder is rebuilt from split command-line arguments into a fixed buffer of folder_chars, or it
 * is unquoted from text typed or pasted into a field. Elevation is offered only in one case, and
 * the folder is then quoted into relaunch parameters. Each test drives one helper over a table of
 * named cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/folder.h"

namespace {

// argv as CommandLineToArgvW hands it over; argv[0] is the program.
folder_arg_result from_args(std::vector<std::wstring> args, std::wstring* folder)
{
    // argv[0] is fixed, so the cases list only what follows the program name; args owns the
    // strings for the whole call.
    std::vector<const wchar_t*> argv{L"C:\\Downloads\\OskavelPatch.exe"};
    for (const auto& a : args)
        argv.push_back(a.c_str());
    wchar_t out[folder_chars];
    // A marker in out, so the no-argument case can show that out is still written.
    out[0] = L'?';
    const folder_arg_result r = folder_from_args(static_cast<int>(argv.size()), argv.data(), out);
    *folder = out;
    return r;
}

TEST(folder_arg, TheFolderHandedOver)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        // Separate arguments are joined with one space, a leading quote and surrounding blanks are
        // dropped, and a trailing quote left by the split turns back into the backslash it came
        // from.
        std::wstring folder;
    } cases[] = {
        // What Explorer passes for a folder dropped on the icon, once split.
        {"plain", {L"C:\\Games\\Oskavel"}, L"C:\\Games\\Oskavel"},
        {"spaces, split from quotes", {L"C:\\Program Files (x86)\\Oskavel"}, L"C:\\Program Files (x86)\\Oskavel"},
        {"non-ANSI characters", {L"D:\\Игры\\Оскавель 游戏 ü"}, L"D:\\Игры\\Оскавель 游戏 ü"},
        // `"C:\"` and `"C:\Games\Oskavel\"`: the split reads the backslash and
        // the quote as a literal quote.
        {"root of a drive, quoted", {L"C:\""}, L"C:\\"},
        {"trailing backslash, quoted", {L"C:\\Games\\Oskavel\""}, L"C:\\Games\\Oskavel\\"},
        {"trailing backslash, unquoted", {L"C:\\Games\\Oskavel\\"}, L"C:\\Games\\Oskavel\\"},
        // A shortcut whose folder has blanks but no quotes.
        {"unquoted name with blanks", {L"C:\\Program", L"Files\\Oskavel", L"Game"}, L"C:\\Program Files\\Oskavel Game"},
        {"quote left at the start", {L"\"C:\\Games\\Oskavel"}, L"C:\\Games\\Oskavel"},
        {"blanks around", {L"  C:\\Games\\Oskavel\t"}, L"C:\\Games\\Oskavel"},
        {"a folder that does not exist is kept as it is", {L"Q:\\no such\\folder"}, L"Q:\\no such\\folder"},
        {"relative", {L"..\\Oskavel"}, L"..\\Oskavel"},
        {"empty argument", {L""}, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring folder;
        // Every listed form, even an empty or nonexistent folder, counts as given.
        EXPECT_EQ(from_args(c.args, &folder), folder_arg_given);
        EXPECT_EQ(folder, c.folder);
    }
}

TEST(folder_arg, NoArgumentMeansTheCurrentDirectory)
{
    std::wstring folder;
    // With only argv[0] the result is none, and out holds an empty string in place of the marker.
    EXPECT_EQ(from_args({}, &folder), folder_arg_none);
    EXPECT_EQ(folder, L"");
}

TEST(folder_arg, TooLongForTheFieldIsRefusedWhole)
{
    // 259 characters fit with the terminator; 260 do not, nor 259 that a
    // restored backslash or a joining space makes 260.
    const std::wstring fits = L"C:\\" + std::wstring(256, L'a');
    std::wstring folder;
    EXPECT_EQ(from_args({fits}, &folder), folder_arg_given);
    EXPECT_EQ(folder, fits);
    struct Case {
        const char* name;
        // Each case comes to 260 characters: one added letter, a quote restored as a backslash, or
        // 200 and 59 joined by a space.
        std::vector<std::wstring> args;
    } cases[] = {
        {"one character more", {fits + L"b"}},
        {"restored backslash", {fits + L"\""}},
        {"joined", {fits.substr(0, 200), fits.substr(0, 59)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_args(c.args, &folder), folder_arg_too_long);
        // A refused folder leaves an empty string, never a truncated one.
        EXPECT_EQ(folder, L"");
    }
}

TEST(folder_arg, QuotesPastedIntoTheField)
{
    struct Case {
        const char* name;
        std::wstring typed;
        // Quotes at either end and blanks outside or just inside them are dropped, a pasted line
        // break included, while blanks within the name stay.
        std::wstring folder;
    } cases[] = {
        {"Copy as path", L"\"C:\\Games\\Oskavel\"", L"C:\\Games\\Oskavel"},
        {"with blanks inside", L"\"C:\\Program Files\\Oskavel Game\"", L"C:\\Program Files\\Oskavel Game"},
        {"non-ANSI", L"\"D:\\Игры\\游戏\"", L"D:\\Игры\\游戏"},
        {"line break pasted with it", L"\"C:\\Games\\Oskavel\"\r\n", L"C:\\Games\\Oskavel"},
        {"blanks outside the quotes", L"  \"C:\\Games\\Oskavel\"  ", L"C:\\Games\\Oskavel"},
        {"blanks inside the quotes", L"\" C:\\Games\\Oskavel \"", L"C:\\Games\\Oskavel"},
        {"one quote only", L"\"C:\\Games\\Oskavel", L"C:\\Games\\Oskavel"},
        {"no quotes: unchanged", L"C:\\Games\\Oskavel", L"C:\\Games\\Oskavel"},
        {"blanks inside the name kept", L"C:\\My  Games\\Oskavel", L"C:\\My  Games\\Oskavel"},
        {"only quotes", L"\"\"", L""},
        {"empty", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring buffer = c.typed;
        // Unquotes in place, so the result is read up to the first null, not by the string's
        // unchanged length.
        folder_unquote(buffer.data());
        EXPECT_EQ(std::wstring(buffer.c_str()), c.folder);
    }
}

TEST(folder_elevation, AskedOnlyForAccessDeniedWhenNotElevated)
{
    struct Case {
        const char* name;
        std::uint32_t error;
        bool elevated;
        bool ask;
    } cases[] = {
        {"access denied", folder_access_denied, false, true},
        {"access denied, elevated: never asks", folder_access_denied, true, false},
        {"writable", 0, false, false},
        {"writable, elevated", 0, true, false},
        {"write-protected medium: elevation cannot help", 19, false, false},
        {"sharing violation", 32, false, false},
        {"disk full", 112, false, false},
        {"path not found", 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only access denied without elevation asks; other error codes, and any error once
        // elevated, do not.
        EXPECT_EQ(folder_ask_elevation(c.error, c.elevated), c.ask);
    }
}

TEST(folder_elevation, RelaunchParametersQuoteTheFolder)
{
    struct Case {
        const char* name;
        std::wstring folder;
        std::wstring params;
    } cases[] = {
        {"plain", L"C:\\Games\\Oskavel", L"\"C:\\Games\\Oskavel\""},
        {"blanks", L"C:\\Program Files (x86)\\Oskavel Game", L"\"C:\\Program Files (x86)\\Oskavel Game\""},
        {"non-ANSI", L"C:\\Program Files\\Игры\\游戏", L"\"C:\\Program Files\\Игры\\游戏\""},
        // Backslashes escape only a quote: those inside stay single, those
        // before the closing quote are doubled.
        {"root of a drive", L"C:\\", L"\"C:\\\\\""},
        {"trailing backslash", L"C:\\Games\\Oskavel\\", L"\"C:\\Games\\Oskavel\\\\\""},
        {"two trailing backslashes", L"C:\\Games\\\\", L"\"C:\\Games\\\\\\\\\""},
        {"network share", L"\\\\server\\games\\Oskavel", L"\"\\\\server\\games\\Oskavel\""},
        {"empty", L"", L"\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for every character doubled, plus two quotes and the terminator.
        wchar_t out[2 * folder_chars + 3];
        ASSERT_EQ(folder_relaunch_params(c.folder.c_str(), out, std::size(out)), 0);
        EXPECT_EQ(std::wstring(out), c.params);
    }
}

TEST(folder_elevation, RelaunchParametersRefused)
{
    wchar_t out[8];
    // A quote cannot be in a folder name, and no quoting would keep it.
    EXPECT_EQ(folder_relaunch_params(L"C:\\a\"b", out, std::size(out)), -1);
    // "C:\a" in quotes is 7 characters with the terminator; one less does not fit.
    EXPECT_EQ(folder_relaunch_params(L"C:\\a", out, 7), 0);
    EXPECT_EQ(std::wstring(out), L"\"C:\\a\"");
    EXPECT_EQ(folder_relaunch_params(L"C:\\a", out, 6), -1);
    // A refusal leaves out as an empty string.
    EXPECT_EQ(out[0], L'\0');
    // The doubled backslash counts: "C:\\" is 7 with the terminator.
    EXPECT_EQ(folder_relaunch_params(L"C:\\", out, 6), -1);
    // A size of 0 is refused too.
    EXPECT_EQ(folder_relaunch_params(L"C:\\", out, 0), -1);
}

}  // namespace
