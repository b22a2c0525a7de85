// The bracket rewrite that ExecuteSql and OpenTable apply to every statement,
// and its inverse for statements that must reach the server as written.
#pragma once

#include <string>

// Outside quoted literals "[[" -> "[", "]]" -> "]", a single bracket -> quote.
// Walks double-byte characters whole; "''" is copied and does not toggle.
std::string RewriteBrackets(const std::string& statement, char quote);

// Doubles each bracket that the rewrite would take for a bracket, so that the
// rewrite gives the text back unchanged.
std::string ProtectFromBracketRewrite(const std::string& serverText);
