/*
 * Checks that scrub replaces the user's name, and the folder name after a users or home directory,
 * with a tilde, whatever the case or the kind of slash.
 */
#include <gtest/gtest.h>

#include <string>

#include "online/crash.hpp"

namespace vantrel {
namespace {

TEST(CrashScrub, UserFoldersAndNamesBecomeTilde) {
  struct Case {
    const char* user;
    std::string in, out;
  };
  // "zz" occurs in none of the inputs, so those rows test the folder rule alone, which stops at a
  // space or quote. A longer name is replaced even inside a word; the two-letter one stays in
  // running text and goes only from paths.
  const Case cases[] = {
      {"player1", "C:/Users/player1/Documents/x.txt", "C:/Users/~/Documents/x.txt"},
      {"player1", R"(C:\Users\player1\AppData\Local)", R"(C:\Users\~\AppData\Local)"},
      {"player1", R"("C:\\Users\\player1\\AppData")", R"("C:\\Users\\~\\AppData")"},
      {"zz", R"(c:\USERS\Someone Else\x)", R"(c:\USERS\~ Else\x)"},
      {"zz", "D:/myusers//bob's/file", "D:/myusers//~'s/file"},
      {"zz", "/home/ayse/.config/vantrel/ayarlar.json", "/home/~/.config/vantrel/ayarlar.json"},
      {"zz", "File \"/home/ayse/src/app.cpp\", line 3", "File \"/home/~/src/app.cpp\", line 3"},
      {"Ayse", "hello AYSE, ayse's log, Ayseler", "hello ~, ~'s log, ~ler"},
      {"Al", "Almanya Al /home/al/x C:/Users/Al/y", "Almanya Al /home/~/x C:/Users/~/y"},
      {"", "nothing to hide", "nothing to hide"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub(c.in, c.user), c.out) << c.in;
}

}  // namespace
}  // namespace vantrel
