#pragma once
// The remote file client: one record per handle the engine holds, the server sessions of each
// handle (one TCP connection per server, logged in with a copy of the engine's establish
// message), the files open on them, and the requests passed to the servers with their
// answers passed back. The exports (exports.cpp) call in here; everything runs on the
// engine's runtime thread.
#include <cstdint>
#include <string>
#include <vector>

#include "access/remote/config.h"

namespace zep::access::remote {

// The first-time set-up and its undoing (configuration, diagnostics).
void StartClient();
void StopClient();
const ClientConfig& Config();

// Handles: 0 with *handle set, or a status word.
uint32_t CreateHandle(uint32_t* handle);
bool HandleExists(uint32_t handle);
// Releases what the handle still holds (as request 17 does) and forgets it; false when unknown.
bool DestroyHandle(uint32_t handle);
size_t HandleCount();
// Releases and forgets every handle (the process is ending).
void DestroyAllHandles();
// Answers one request in the engine's buffer (the handle exists).
void ProcessRequest(uint32_t handle, uint8_t* message, uint16_t capacity, uint8_t* recordArea);

// ---- Pieces the tests reach directly ----

// Splits a remote name: false when the name is not one this client serves. *server = the
// server name, *path = the rest from the separator after it.
bool SplitRemoteName(const std::string& name, std::string* server, std::string* path);
// Whether the prefix lists let the name through.
bool IsServedPath(const std::string& name, const std::vector<std::string>& included,
                  const std::vector<std::string>& excluded);
// The establish copy built from the engine's establish request, and the login frame it gives
// with the session flags word; empty when the request lacks fields 34 or 35.
std::vector<uint8_t> BuildEstablishCopy(const uint8_t* request, uint32_t length, const std::string& userName,
                                        const std::string& clientName);
std::vector<uint8_t> BuildLoginFrame(const std::vector<uint8_t>& establishCopy, uint32_t flagsWord);
// The reconnection request "%u %u %u %c %x %u"; empty when it does not fit 100 bytes.
std::vector<uint8_t> BuildResyncRequest(uint32_t number1, uint32_t number2, uint32_t sent, char step,
                                        uint32_t status, bool inSession);
// Whether a reconnection answer's text is accepted for the client's state.
bool ResyncAnswerAccepted(const std::string& text, uint32_t number1, uint32_t number2, uint32_t sent,
                          char step);

// Takes a READ's answer as received (a frame of the server): its record (field 37, at most
// `asked` bytes) into the record area, the answer left without it and with field 30. 0, or
// the status word of the fault (*reason its place).
uint32_t TakeReadAnswer(std::vector<uint8_t>* answer, uint32_t asked, uint8_t* recordArea, uint16_t* reason);

}  // namespace zep::access::remote
