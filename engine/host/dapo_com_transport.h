#pragma once
// The editor/debugger link through the host's Dapo sink (mode c): each request goes out with
// its data pieces as one message, closed before the reply is read.
#include <memory>

#include "engine/debugger/link_transport.h"

namespace zep::engine {

std::unique_ptr<LinkTransport> MakeDapoSinkTransport();

}  // namespace zep::engine
