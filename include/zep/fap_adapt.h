#pragma once
// Version rules of the file access protocol: a request sent to a method of an older protocol
// version, and a response returned to a requester of an older version, are adapted so that
// the older side never sees a field or a value it does not know.
//
// A rule is {request code, version, action}; a rule table lists the rules of one code
// together in descending order of version and ends with code 0xFF. A rule applies when the
// peer's version is below the rule's version. The actions edit the current message.
//
// Part of the engine's public API: a remote file client adapts its messages to its server's
// version by the same rules (their source, engine/files/protocol/fap_adapt.cpp, is compiled into
// it).
#include <cstdint>

#include "include/zep/fap_message.h"

namespace zep::engine {

struct FapAdaptRule {
  uint8_t code;
  uint8_t version;
  uint8_t action;
};

inline constexpr uint8_t kFapRuleTableEnd = 0xFF;

// The engine's two tables: requests by request code, responses under code 0.
const FapAdaptRule* FapRequestRules();
const FapAdaptRule* FapResponseRules();

// The next rule's action for code and version from *cursor (which it advances), or 0 when
// there are no more.
uint8_t FapNextAdaptRule(const FapAdaptRule** cursor, uint32_t code, uint32_t version);

// Runs the actions of the matching rules on the current message. A rejecting action turns
// the message into a response with Err 144 and stops: the result is then true.
bool FapApplyAdaptRules(const FapAdaptRule* table, uint32_t code, uint32_t version);

// Adapts the current request for a method of the peer version; true when it was rejected
// (the message is then the 144 response).
bool FapAdaptRequest(uint32_t code, uint32_t peerVersion);

// Adapts the current response from the responder's version to the requester's.
void FapAdaptResponse(uint32_t requesterVersion, uint32_t responderVersion);

}  // namespace zep::engine
