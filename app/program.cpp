/*
 * Hooks the window's events to the event table for the Program's lifetime; the destructor unhooks
 * them.
 */
#include "app/program.h"

#include <utility>

#include "app/events.h"

Program::Program(Ui& u, Settings& s, std::string runDirectory)
    : ui(u), settings(s), runDirectory(std::move(runDirectory)) {
  ui.SetEventHandler([this](Control control, UiEvent event) { HandleEvent(*this, control, event); });
}

Program::~Program() { ui.SetEventHandler(nullptr); }
