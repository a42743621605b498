/*
 * Checks opening a shared library by absolute path, searching a list of folders for it, and
 * binding its symbols. The tests run TDynamicLibrary against a real library in the folder
 * ZEL_TEST_DYNLIB_DIR names, and against paths that must fail. A failed load gives a null handle
 * and a failed bind gives false, with the reason in the caller's error string.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "DynamicLibrary.h"

namespace {
const std::string kDir = ZEL_TEST_DYNLIB_DIR;
const std::string kName = "libzeltestdyn.so";
}  // namespace

TEST(DynamicLibrary, RefusesRelativeNames) {
  // The empty name is refused for the same reason as the others.
  for (const std::string name : {"libzeltestdyn.so", "./libzeltestdyn.so", "dynlib/libzeltestdyn.so", ""}) {
    std::string error;
    EXPECT_EQ(TDynamicLibrary::Load(name, &error), nullptr) << name;
    EXPECT_NE(error.find("relative"), std::string::npos) << error;
  }
}

TEST(DynamicLibrary, LoadFirstNeverSearchesTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // From inside the library's own folder, "" and "." would lead to the file if they were searched.
  ASSERT_EQ(chdir(kDir.c_str()), 0);
  std::string error;
  auto lib = TDynamicLibrary::LoadFirst(kName, {"", ".", "dynlib"}, &error);
  EXPECT_EQ(lib, nullptr);
  // The folder is a good one here; the name with its "../" step must be refused.
  EXPECT_EQ(TDynamicLibrary::LoadFirst("../dynlib/" + kName, {kDir}, &error), nullptr);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(DynamicLibrary, LoadFirstTakesTheFirstFolderThatHasIt) {
  auto lib = TDynamicLibrary::LoadFirst(kName, {"/nonexistent", kDir});
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->Path(), kDir + "/" + kName);
}

TEST(DynamicLibrary, BindsAllOrNothing) {
  auto lib = TDynamicLibrary::Load(kDir + "/" + kName);
  ASSERT_NE(lib, nullptr);

  int (*add)(int, int) = nullptr;
  int (*twice)(int) = nullptr;
  std::string error;
  ASSERT_TRUE(lib->BindAll({{"zel_test_add", reinterpret_cast<void **>(&add)},
                            {"zel_test_twice", reinterpret_cast<void **>(&twice)}},
                           &error))
      << error;
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(twice(21), 42);

  int (*add2)(int, int) = nullptr;
  void *missing = nullptr;
  // The first name exists and the second does not, so a pointer set early would show.
  EXPECT_FALSE(lib->BindAll({{"zel_test_add", reinterpret_cast<void **>(&add2)},
                             {"zel_test_absent", &missing}},
                            &error));
  EXPECT_EQ(add2, nullptr) << "a partial bind must set nothing";
  EXPECT_NE(error.find("zel_test_absent"), std::string::npos);
}

TEST(DynamicLibrary, ProgramFoldersAreTheExecutablesFolderAndItsLib) {
  const auto folders = TDynamicLibrary::ProgramFolders();
  ASSERT_EQ(folders.size(), 2u);
  const std::string exe = ExecutablePath();
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(exe.rfind(folders[0] + "/", 0), 0u);
  EXPECT_EQ(folders[1], folders[0] + "/lib");
}

TEST(DynamicLibrary, MissingOrBrokenFilesFailCleanly) {
  std::string error;
  EXPECT_EQ(TDynamicLibrary::Load("/nonexistent/libx.so", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(TDynamicLibrary::Load("/etc/hostname", &error), nullptr);  // not an ELF file
}
