// An IDE's side written against the proxy that gSOAP generates from the monitor's WSDL (the
// host service's and the debugger command service's): opens a connection, prepares a debugging
// connection, polls for debugger commands, works with files and directories of the file root,
// is kept out of what lies outside it, and meets the faults byte for byte.
// usage: host_client URL ROOT OUTSIDE; prints one line per failed check and "N passed, M failed".
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "VRLRemoteHostServiceSoap.nsmap"
#include "soapVRLRemoteHostServiceSoapProxy.h"

namespace {

// Totals over the whole run; they make up the last line of output and decide the exit code.
int passed = 0, failed = 0;

// A failed check is counted and printed but does not stop the run, so later steps may work with
// the results of a call that failed.
void Check(const std::string& what, bool ok, const std::string& detail = "") {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED %s %s\n", what.c_str(), detail.c_str());
  }
}

// gSOAP can return a null pointer when there is no fault text, and a std::string must not be built
// from null.
std::string FaultString(VRLRemoteHostServiceSoapProxy& proxy) {
  const char* text = proxy.soap_fault_string();
  return text ? text : "";
}

// The call failed with exactly this fault text.
void CheckFault(VRLRemoteHostServiceSoapProxy& proxy, const std::string& what, int result, const std::string& text) {
  // Both conditions matter: a call that succeeds fails the check, and so does a fault whose text
  // differs in a single character. The text actually received is printed as the detail.
  Check(what, result != SOAP_OK && FaultString(proxy) == text, FaultString(proxy));
}

// A fault text is the eight-digit code, a space and the message; the comparison covers all of it.
const std::string kAccessDenied = "0x80070005 Access is denied.";
const std::string kInvalidArgument = "0x80070057 The parameter is incorrect.";
const std::string kNoConnection =
    "0x80040401 The Velmora ZEP Virelle session cannot be located or has expired. Please close and reopen the "
    "workspace.";

// The bytes are allocated in the given soap context, which owns them, so nothing is freed here and
// the blob must not outlive that context's data. The extra byte keeps the request above zero for
// an empty string.
xsd__base64Binary Blob(struct soap* soap, const std::string& bytes) {
  xsd__base64Binary blob;
  blob.__size = static_cast<int>(bytes.size());
  blob.__ptr = static_cast<unsigned char*>(soap_malloc(soap, bytes.size() + 1));
  std::memcpy(blob.__ptr, bytes.data(), bytes.size());
  return blob;
}

// Built from pointer and length, because the data may hold zero bytes that would cut a C string
// short.
std::string Bytes(const xsd__base64Binary& blob) {
  return blob.__ptr ? std::string(reinterpret_cast<const char*>(blob.__ptr), blob.__size) : std::string();
}

}  // namespace

// Exit codes: 2 for missing arguments, 1 for a failed check, 0 when everything passed.
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string url = argv[1], root = argv[2], outside = argv[3];
  // Everything from the question mark on is replaced: "x.dll?Handler=A" becomes
  // "x.dll?Handler=VRLRemoteDapoService". An address without a query is kept whole, as substr
  // accepts npos as a length.
  const std::string dapoUrl = url.substr(0, url.find('?')) + "?Handler=VRLRemoteDapoService";
  VRLRemoteHostServiceSoapProxy proxy(url.c_str());

  // Connections.
  ns1__TKVOpenConnectionResponse opened;
  CheckFault(proxy, "wrong password", proxy.TKVOpenConnection("h", 0, "root", "wrong", "", 0, opened), kAccessDenied);
  Check("open", proxy.TKVOpenConnection("h", 0, "root", "secret", "", 0, opened) == SOAP_OK, FaultString(proxy));
  // This identifier goes with each later call on the connection until it is closed at the end.
  const std::string conn = opened._pwszConnID;
  Check("token", conn.size() == 32, conn);
  const xsd__base64Binary& pairs = opened._pszzServerVariablePairs;
  // The size is tested first, so the two indexes from the end stay inside the buffer.
  Check("pairs end in two zero bytes",
        pairs.__size >= 2 && pairs.__ptr[pairs.__size - 1] == 0 && pairs.__ptr[pairs.__size - 2] == 0);
  // The explicit length is needed because the literal contains zeros: 14 + 1 + 4 + 1 = 20 bytes.
  // Without it the search would look for the name alone.
  Check("REQUEST_METHOD pair", Bytes(pairs).find(std::string("REQUEST_METHOD\0POST\0", 20)) != std::string::npos);
  Check("process", opened._pdwProcessID > 0);
  ns1__TKVKeepAliveResponse alive;
  Check("keep-alive", proxy.TKVKeepAlive(conn, alive) == SOAP_OK, FaultString(proxy));
  CheckFault(proxy, "unknown connection", proxy.TKVKeepAlive("nosuch", alive), kNoConnection);
  std::string text;
  CheckFault(proxy, "not implemented", proxy.TKVGetErrorMessage(conn, 5, text), "0x80004001 Not implemented");
  ns1__TKVRequestDapoBreakResponse broken;
  CheckFault(proxy, "break of instance 0", proxy.TKVRequestDapoBreak(conn, 0, 0, broken), kInvalidArgument);
  // Instance 0 is refused as an argument, whereas 77 is a valid number that no session has, hence
  // the different fault.
  CheckFault(proxy, "break of nobody", proxy.TKVRequestDapoBreak(conn, 77, 0, broken),
             "0x80040301 The Velmora ZEP session cannot be located or has expired.");

  // A debugging connection and the long poll: nothing attached, a keep-alive at the end.
  std::string debugName;
  Check("prepare", proxy.TKVPrepareForDapoConnection(conn, "", debugName) == SOAP_OK, FaultString(proxy));
  Check("debugging name", debugName.size() == 32 && debugName != conn, debugName);
  // The WSDLs share one binding name: the debugger command service is the same proxy at its
  // own address.
  VRLRemoteHostServiceSoapProxy dapo(dapoUrl.c_str());
  ns1__TKVGetDapoCommandResponse command;
  // With no engine attached the poll lasts its 200 ms interval and then succeeds with action 3 and
  // instance 0. The blob is allocated from dapo's own context, not from proxy's.
  Check("idle poll",
        dapo.TKVGetDapoCommand(conn, 200, 0, Blob(dapo.soap, ""), 0, command) == SOAP_OK &&
            command._pnDapoAction == 3 && command._pnInstanceId == 0,
        FaultString(dapo) + " action " + std::to_string(command._pnDapoAction));
  // The same code that the host service explains in a full sentence carries only a general text at
  // this service.
  CheckFault(dapo, "poll of an unknown connection",
             dapo.TKVGetDapoCommand("nosuch", 1, 0, Blob(dapo.soap, ""), 0, command),
             "0x80040401 Unknown Application Error");

  // A file: created, written with a zero fill, read, moved beyond 4 GB, its information, removed.
  const std::string file = root + "/w.bin";
  ns1__TKVOpenFileResponse openedFile;
  Check("create", proxy.TKVOpenFile(conn, file, 0xC0000000, 2, 1, 0, openedFile) == SOAP_OK, FaultString(proxy));
  const unsigned int fd = openedFile._pfd;
  ns1__TKVWriteFileResponse written;
  // Ten bytes are sent but 5000 are asked for, so the other 4990 are written as zeros and the
  // position moves by the full 5000.
  Check("zero fill",
        proxy.TKVWriteFile(conn, fd, Blob(proxy.soap, "0123456789"), 5000, 0, 0, written) == SOAP_OK &&
            written._pdwBytesWritten == 5000 && written._pdwNewFilePos == 5000,
        FaultString(proxy));
  ns1__TKVReadFileResponse read;
  // Twelve bytes from offset 2 are the eight digits 2 to 9 and four zeros of the fill; the new
  // position is 2 + 12 = 14.
  Check("read",
        proxy.TKVReadFile(conn, fd, 12, 2, 0, read) == SOAP_OK && read._pdwBytesRead == 12 &&
            Bytes(read._pBuffer) == std::string("23456789\0\0\0\0", 12) && read._pdwNewFilePos == 14,
        FaultString(proxy));
  LONG64 position = 0;
  // 5368709120, which does not fit in 32 bits. The LL suffix makes the shift itself 64 bits wide.
  const LONG64 far = 5LL << 30;
  Check("seek beyond 4 GB", proxy.TKVSetFilePosition(conn, fd, far, 0, position) == SOAP_OK && position == far);
  ns1__TKVCloseFileResponse closed;
  Check("close file", proxy.TKVCloseFile(conn, fd, 1, closed) == SOAP_OK, FaultString(proxy));
  CheckFault(proxy, "closed fd", proxy.TKVCloseFile(conn, fd, 1, closed), "0x80070006 The handle is invalid.");
  ns1__TKVGetFileInfoResponse info;
  // The size is still 5000: moving the position beyond 4 GB did not extend the file.
  Check(
      "file info",
      proxy.TKVGetFileInfo(conn, file, info) == SOAP_OK && info._pqwFileSize == 5000 && info._pdwFileAttributes == 0x20,
      FaultString(proxy));
  ns1__TKVRemoveFileResponse removed;
  Check("remove", proxy.TKVRemoveFile(conn, file, 0, removed) == SOAP_OK, FaultString(proxy));
  CheckFault(proxy, "removed file", proxy.TKVGetFileInfo(conn, file, info),
             "0x80070002 The system cannot find the file specified.");

  // A directory of 250 entries in blocks of the fixed 100.
  unsigned int directory = 0;
  // The directory "many" must exist under the root with its 250 entries before the client runs,
  // because nothing here creates it.
  Check("open directory", proxy.TKVOpenDirectory(conn, root + "/many", 0, directory) == SOAP_OK, FaultString(proxy));
  ns1__TKVReadDirectoryResponse listing;
  // The refused call uses up no entries: the blocks read afterwards still begin with f000.
  CheckFault(proxy, "count 50", proxy.TKVReadDirectory(conn, directory, 50, listing), kInvalidArgument);
  std::vector<unsigned int> counts;
  std::vector<std::string> names;
  // Four reads for 250 entries: 100, 100, 50 and an empty one that marks the end. A failing read
  // leaves the loop early, and the comparison of the counts then fails.
  for (int block = 0; block < 4; ++block) {
    if (proxy.TKVReadDirectory(conn, directory, 100, listing) != SOAP_OK) break;
    counts.push_back(listing._pdwCountRead);
    Check("a fixed array of 100", listing._statBuffer && listing._statBuffer->__size == 100);
    // The array has 100 slots in each answer, but only the first _pdwCountRead of them hold
    // entries.
    for (unsigned int i = 0; listing._statBuffer && i < listing._pdwCountRead; ++i) {
      // gSOAP spells an underscore of an XML name as _USCORE, so this is the element st_name. It
      // is a pointer because the element can be absent.
      const std::string* name = listing._statBuffer->__ptr[i]->st_USCOREname;
      names.push_back(name ? *name : "");
    }
  }
  Check("blocks", counts == std::vector<unsigned int>{100, 100, 50, 0});
  std::vector<std::string> expected;
  for (int i = 0; i < 250; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    expected.push_back(name);
  }
  // Compares the order too: the listing has to run from f000 to f249.
  Check("names", names == expected);
  ns1__TKVCloseDirectoryResponse closedDirectory;
  Check("close directory", proxy.TKVCloseDirectory(conn, directory, closedDirectory) == SOAP_OK);

  // Nothing outside the roots.
  CheckFault(proxy, "open outside", proxy.TKVOpenFile(conn, outside + "/secret.txt", 0x80000000, 3, 1, 0, openedFile),
             kAccessDenied);
  // This path begins with the root's own text and leaves it only through the "..", so comparing
  // prefixes would not be enough to refuse it.
  CheckFault(proxy, "info outside", proxy.TKVGetFileInfo(conn, root + "/../outside/secret.txt", info), kAccessDenied);
  CheckFault(proxy, "list outside", proxy.TKVOpenDirectory(conn, outside, 0, directory), kAccessDenied);

  ns1__TKVCloseConnectionResponse ended;
  Check("close", proxy.TKVCloseConnection(conn, ended) == SOAP_OK, FaultString(proxy));
  // A closed connection answers exactly like one that never existed.
  CheckFault(proxy, "closed connection", proxy.TKVKeepAlive(conn, alive), kNoConnection);
  std::printf("%d passed, %d failed\n", passed, failed);
  // A run that passed no check at all also counts as a failure.
  return failed == 0 && passed > 0 ? 0 : 1;
}
