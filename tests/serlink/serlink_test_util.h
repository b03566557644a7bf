// Helpers for calling the exports as the main program does: 4095-byte text buffers.
#pragma once

#include <string>

#include "serlink.h"

struct TextBuffer {
  char storage[4096] = {};
  char* ptr = storage;
  std::string str() const { return storage; }
};

// CP1251 bytes of a UTF-8 literal (test texts are written in UTF-8).
std::string Cp1251(const std::string& utf8);
