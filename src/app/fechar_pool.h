#pragma once
// Closes a database pool on every road out of a one-shot command.
#include <memory>

#include "db/db.h"

namespace zelva::app {

struct FecharPoolAoSair {
  std::shared_ptr<db::Pool> pool;
  ~FecharPoolAoSair() {
    if (pool) pool->Fechar();
  }
};

}  // namespace zelva::app
