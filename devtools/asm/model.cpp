/*
 * Resolves data item names for the macros and parser's model and works out numeric picture shapes;
 * name lookup falls back on a status register item that is built on first use and then shared by
 * the whole nest.
 */
#include "devtools/asm/model.h"

namespace kvasm::assembly {

Item* StatusRegisterItem(Nest& nest) {
  if (nest.status_register != nullptr) return nest.status_register;
  auto item = std::make_unique<Item>();
  item->name = "RETURN-CODE";
  item->status_register = true;
  item->pic = "S9(4)";
  item->usage = "COMP";
  item->work_code = wc::NBS;
  item->length = 2;
  item->digits = 4;
  item->is_signed = true;
  item->owner = nest.root.get();
  // The raw pointer is taken before the move empties item; the heap object stays put, so it
  // remains valid while owned_items holds it.
  nest.status_register = item.get();
  nest.owned_items.push_back(std::move(item));
  return nest.status_register;
}

Item* FindItem(Program& p, const std::string& name, int line) {
  for (Program* q = &p; q; q = q->parent) {
    auto it = q->item_names.find(name);
    if (it != q->item_names.end()) {
      // A null entry marks an ambiguous name, which fails here instead of falling through to a
      // containing program.
      if (it->second == nullptr) Fail(line, "data item " + name + " is not unique");
      return it->second;
    }
  }
  if (name == "RETURN-CODE") return StatusRegisterItem(*p.nest);
  Fail(line, "unknown data item " + name);
}

NumericShape ShapeOfNumericPicture(const std::string& expanded, const std::string& written, int line) {
  NumericShape shape;
  unsigned after_point = 0, leading_p = 0, trailing_p = 0;
  bool point = false;
  for (char c : expanded) {
    if (c == 'S' && shape.digits == 0 && leading_p == 0 && !point)
      shape.is_signed = true;
    else if (c == 'V' && !point)
      point = true;
    else if (c == '9' && trailing_p == 0) {
      ++shape.digits;
      if (point) ++after_point;
    } else if (c == 'P' && shape.digits == 0)
      ++leading_p;
    else if (c == 'P' && !point)
      ++trailing_p;
    else
      Fail(line, "picture " + written + " is not numeric");
  }
  // Leading P positions count as decimal places along with every digit, so VPP99 gives -4, whereas
  // S999V99 gives -2.
  if (leading_p > 0)
    shape.scale = -static_cast<int>(leading_p + shape.digits);
  else
    shape.scale = point ? -static_cast<int>(after_point) : static_cast<int>(trailing_p);
  return shape;
}

}  // namespace kvasm::assembly
