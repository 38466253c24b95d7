#pragma once
// Tests that run the paintbox test program (or a shell around it) in a
// temporary folder of their own and read what it wrote there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace paintbox_test {

inline const std::string kPaintbox = std::string(KELO_BINARY_DIR) + "/tests/platform/paintbox";

struct Outcome {
  int code = -1;
  std::string out, err;
  double seconds = 0;
};

class FolderTest : public ::testing::Test {
 protected:
  // prefix names the temporary folder, for a look after a failed run.
  explicit FolderTest(std::string prefix) : m_prefix(std::move(prefix)) {}
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / (m_prefix + "-XXXXXX")).string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs a shell command in the folder, its output in out.txt and err.txt.
  Outcome Run(const std::string& command) {
    const std::string cmd = "cd '" + dir_.string() + "' && " + command + " > out.txt 2> err.txt";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(cmd.c_str());
    Outcome r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Read("out.txt");
    r.err = Read("err.txt");
    return r;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  std::filesystem::path dir_;

 private:
  std::string m_prefix;
};

}  // namespace paintbox_test
