#pragma once
// Connects the local file layer to the session layer: the block buffer pool that sessions
// create and free, the local method of program files, and the interrupt check that ends lock
// waits. Called once before the first file session is established (idempotent).
namespace zep::engine {

void InstallLocalFileServices();

}  // namespace zep::engine
