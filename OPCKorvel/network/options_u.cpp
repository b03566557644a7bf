/*
 * Gives the process its one ExchangeOptions, built on the first call.
 */
#include "options_u.h"

namespace korvel {

ExchangeOptions& Options() {
  static ExchangeOptions options;
  return options;
}

}  // namespace korvel
