// The debugger's view of the run unit: the current program's areas, parameters, based and
// external items and its program file, and the run unit's item context.
#include <cstring>

#include "engine/base/internal_failure.h"
#include "engine/base/os_services.h"
#include "engine/core/rsa.h"
#include "engine/debugger/debug_symbols.h"
#include "engine/interp/arguments.h"
#include "engine/interp/descriptors.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/loader/program.h"
#include "engine/interp/opcodes_operand_forms.h"
#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

// Holds no data of its own: its methods ask the run unit at the time of the call, so their answers
// change as soon as another program becomes current. With no current or loaded program they answer
// 0, false, null or a default instead of failing.
class RunUnitDebugView final : public DbgRunView {
 public:
  Area DataArea() override {
    const Rsa& r = TheRsa();
    return {r.DataArea, static_cast<uint32_t>(r.DataAreaEnd - r.DataArea)};
  }
  Area IndexArea() override {
    const Rsa& r = TheRsa();
    return {r.IndexArea, static_cast<uint32_t>(r.IndexAreaEnd - r.IndexArea)};
  }
  uint32_t UsingCount() override {
    const LoadedProgram* p = Current();
    return p != nullptr ? p->header.UsingCount() : 0;
  }
  uint32_t BasedCount() override {
    const LoadedProgram* p = Current();
    // The row count may be read only if the header reaches past its four bytes; a shorter header
    // counts as having no based items.
    return p != nullptr && p->header.Length() >= program_header::kItemAddressRows + 4 ? p->header.ItemAddressRows() : 0;
  }
  // Number 0 means the returning item, and 1 to count the passed arguments, so argument 1 sits at
  // index 0. On false, *area is left untouched.
  bool Argument(uint32_t n, Area* area) override {
    ArgumentList* args = TheRsa().Arguments;
    if (args == nullptr) return false;
    const CobolDescriptor* d = nullptr;
    if (n == 0) {
      d = &args->returning;
    } else if (n <= args->count) {
      d = &args->arguments[n - 1];
    } else {
      return false;
    }
    area->address = static_cast<uint8_t*>(d->address);
    area->length = d->length;
    return true;
  }
  bool AddressTableRow(uint32_t n, AddressRow* row) override {
    const ItemContext& c = TheItemContext();
    if (n == 0 || c.addressRows == nullptr || n > c.addressRowCount) return false;
    const ItemAddressRow& r = c.addressRows[n - 1];
    row->address = r.base;
    row->offset = static_cast<uint32_t>(r.offset);
    row->length = r.length;
    row->flags = r.flags;
    return true;
  }
  bool External(uint32_t n, Area* area) override {
    const ItemContext& c = TheItemContext();
    // Numbers are 1-based, and a slot may be in range yet hold no connector, so the slot itself is
    // tested before it is followed.
    if (n == 0 || c.externals == nullptr || n > c.externalCount || c.externals[n - 1] == nullptr) return false;
    const ExternalConnector* x = c.externals[n - 1];
    area->address = x->data;
    area->length = static_cast<uint32_t>(x->end - x->data);
    return true;
  }
  bool Writable(const void* address, size_t length) override {
    return address != nullptr && OsValidPointer(address, static_cast<long>(length), true);
  }
  // The address travels through the pointer register: it is saved, loaded with the new value, used
  // by the engine's own SetItemAddress, and put back so the interrupted program finds its register
  // unchanged. Item numbers there are zero-based: base number 5 is passed as 4, and 0 is refused
  // because it would wrap.
  bool SetItemAddress(const DbgItem& item, uint64_t base, uint32_t offset, uint32_t length) override {
    if (item.base_number == 0) return false;
    PointerValue& reg = ThePointerRegister();
    const PointerValue saved = reg;
    reg = PointerValue{base, offset, length};
    Dope d{};
    d.picture.itemNumber = item.base_number - 1u;
    ::zep::engine::SetItemAddress(d);
    reg = saved;
    return true;
  }
  char DecimalPoint() override {
    const LoadedProgram* p = Current();
    return p != nullptr ? static_cast<char>(p->header.EditCharacters()[0]) : '.';
  }
  bool ReopenProgramFile() override {
    ProgramEntry* e = TheRunUnit().current;
    return e != nullptr && e->loaded != nullptr && ::zep::engine::ReopenProgramFile(e) == 0;
  }
  bool ReadProgramRecord(uint32_t record, uint8_t* out) override {
    ProgramEntry* e = TheRunUnit().current;
    if (e == nullptr) return false;
    const ProgramEntry* unit = e->outermost != nullptr ? e->outermost : e;
    // Records are counted from the outermost program's first record: with firstRecord 40, record 3
    // is 43. The sum is made in 64 bits so that an overflow is refused instead of wrapping to a
    // low record.
    const uint64_t absolute = uint64_t{unit->firstRecord} + record;
    if (absolute > 0xFFFFFFFFull) return false;
    if (::zep::engine::ReopenProgramFile(e) != 0) return false;
    SeekProgramRecord(static_cast<uint32_t>(absolute));
    return ReadProgramFile(kObjectRecordSize, out) == 0;
  }
  bool ProgramRecord(unsigned depth, uint32_t* record) override {
    const ProgramEntry* e = TheRunUnit().current;
    // Climbs one parent per depth step, and only out of contained programs; running out of parents
    // gives null, which tells the caller that the chain has ended.
    for (unsigned d = 0; e != nullptr && d < depth; ++d) e = e->Has(kEntryContained) ? e->parent : nullptr;
    if (e == nullptr) return false;
    const ProgramEntry* unit = e->outermost != nullptr ? e->outermost : e;
    // Keeps the unsigned subtraction below from wrapping.
    if (e->firstRecord < unit->firstRecord) return false;
    *record = e->firstRecord - unit->firstRecord;
    return true;
  }
  // The address serves as an identity: DebugSymbols::Load compares it to notice that another
  // program has become current.
  const void* ProgramIdentity() override {
    const ProgramEntry* e = TheRunUnit().current;
    return e != nullptr ? static_cast<const void*>(e->loaded) : nullptr;
  }
  void InternalFailure(const char* /*what*/) override { ReportInternalFailure(__FILE__, __LINE__); }

 private:
  static const LoadedProgram* Current() {
    const ProgramEntry* e = TheRunUnit().current;
    return e != nullptr ? e->loaded : nullptr;
  }
};

}  // namespace

std::unique_ptr<DbgRunView> MakeRunUnitDebugView() { return std::make_unique<RunUnitDebugView>(); }

namespace {
struct EngineItemContext {
  // Must stay declared before context, whose initializer takes the pointer from it.
  std::unique_ptr<DbgRunView> view = MakeRunUnitDebugView();
  DbgItemContext context{view.get()};
};
EngineItemContext& Engine() {
  static EngineItemContext engine;
  return engine;
}
}  // namespace

DbgItemContext& TheDbgItemContext() { return Engine().context; }

void DbgMarkSymbolsForReload() { Engine().context.symbols->MarkForReload(); }

// FreeBuffers also marks the state for reloading, so a later lookup rebuilds it. Clearing a vector
// keeps its capacity, hence the shrink after it.
void DbgFreeSymbolBuffers() {
  DbgItemContext& c = Engine().context;
  c.symbols->FreeBuffers();
  c.aliases.clear();
  c.aliases.shrink_to_fit();
}

}  // namespace zep::engine
