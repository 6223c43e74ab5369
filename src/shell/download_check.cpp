/*
 * Only an unencoded body with an announced length is checked against it.
 */
#include "download_check.h"

namespace korrid::shell {

bool body_is_complete(const ReceivedBody& body) {
  if (!body.announced || body.encoded) return true;
  return body.received == *body.announced;
}

}  // namespace korrid::shell
