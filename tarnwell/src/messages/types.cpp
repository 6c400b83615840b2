/*
 * Renders a reader error, adding its position only when one exists.
 */
#include "messages/types.h"

namespace tarnwell {

std::string ParseError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tarnwell
