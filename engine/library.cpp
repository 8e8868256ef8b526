// libzepengine.so is the whole of the zepengine_core archive; its exports are the names that
// the modules mark with ZEP_EXPORT.
