#pragma once

// Saves of a settings document in a child process that is killed (SIGKILL) at random
// points, over and over; after each kill the document on disk is read back.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include <pugixml.hpp>

#include "resources/user_default.h"

namespace testing_support {

struct SaveCrashFigures {
  int kills = 0;
  int unparsable = 0;    // documents that did not parse, or lost their root
  int wrongVersion = 0;  // parsed, but holding neither of the versions the child writes
  int childSaves = 0;    // documents a child had written (not the first one)
  double seconds = 0;
};

// The child alternates between two versions of the document, each with 4 KiB of text,
// `saves` times (forever when negative).
inline void SaveInAChild(const std::string& path, int saves) {
  try {
    auto doc = krodu::UserDefault::CreateFromFilePath(path);
    const std::string bulk(4096, 'x');
    for (int n = 0; saves < 0 || n < saves; ++n) {
      doc->SetStringForKey("version", std::to_string(n % 2));
      doc->SetStringForKey("bulk", bulk + std::to_string(n));
      doc->Save();
    }
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

inline SaveCrashFigures KillSavesAtRandom(const std::string& path, int kills, unsigned seed) {
  auto first = krodu::UserDefault::CreateFromFilePath(path);
  first->SetStringForKey("version", "0");
  first->Save();
  // Kills fall anywhere from the child's start to two of its saves in.
  auto t0 = std::chrono::steady_clock::now();
  pid_t probe = ::fork();
  if (probe == 0) SaveInAChild(path + ".probe", 2);
  ::waitpid(probe, nullptr, 0);
  ::unlink((path + ".probe").c_str());
  auto span =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::mt19937 random(seed);
  SaveCrashFigures f;
  auto start = std::chrono::steady_clock::now();
  for (; f.kills < kills; ++f.kills) {
    pid_t child = ::fork();
    if (child < 0) break;
    if (child == 0) SaveInAChild(path, -1);
    ::usleep(std::uniform_int_distribution<int>(0, static_cast<int>(span.count()))(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()) ||
        std::string(doc.document_element().name()) != "userDefaultRoot") {
      ++f.unparsable;
      continue;
    }
    std::string version = doc.document_element().child("version").text().get();
    if (version != "0" && version != "1") ++f.wrongVersion;
    if (doc.document_element().child("bulk")) ++f.childSaves;
  }
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return f;
}

}  // namespace testing_support
