// The design of the main window: every control with its kind, parent, place,
// size and starting text.
#pragma once

#include <vector>

#include "ui/ui.h"

enum class ControlKind {
  GroupBox,
  Label,
  Edit,
  Password,
  LogEdit,
  SpinEdit,
  Combo,
  Button,
  BrowseButton,
  HiddenButton
};

struct ControlDesign {
  Control name;
  ControlKind kind;
  bool inGroup;  // parent is the group box named by group, else the window
  Control group;
  int left, top, width, height;
  const char* text;
};

const std::vector<ControlDesign>& MainWindowDesign();
const ControlDesign* FindDesign(Control c);

// Focus cycle of Tab and Shift+Tab.
const std::vector<Control>& TabOrder();

constexpr int kWindowWidth = 670;
constexpr int kWindowHeight = 297;
constexpr int kSpinnerWidth = 18;
