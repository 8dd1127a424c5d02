#pragma once
// The project fingerprint: SHA-256 over "rel:size:mtime_ns\n" of every file that may
// be indexed, in the order of a depth-first walk with the entries of each folder in
// byte order of their names (links never followed). The folders are read in
// parallel; the text hashed is the one a single ordered walk produces.
//
// A Vigia (inotify instance) can ride along the walk: every folder the walk enters
// is watched before it is read, so any later change of a file's size, time or name
// below the root leaves an event behind. While no event is pending and the watch is
// whole, the fingerprint of the last walk still holds and no walk is needed.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "plataforma/erro.h"

namespace zelva::busca {

class Vigia;

// The fingerprint of the tree at `raiz`, watching its folders with `vigia` when given.
// `threads` 0 picks one per core (at most 8).
Resultado<std::string> ImpressaoProjeto(const std::string& raiz, Vigia* vigia = nullptr, int threads = 0);

class Vigia {
 public:
  // A new inotify instance; fails when the system gives none (instance limit, no
  // inotify).
  static Resultado<std::unique_ptr<Vigia>> Novo();
  ~Vigia();
  Vigia(const Vigia&) = delete;
  Vigia& operator=(const Vigia&) = delete;

  // Whether the tree may have changed since the last walk that watched it: an event
  // is pending (an overflow included), the last walk could not watch every folder,
  // no walk watched yet, or the root path now names another folder. Drains the
  // pending events; the caller walks again when this says true.
  bool PodeTerMudado(const std::string& raiz);

  // Whether the last walk watched every folder it read (else the engine walks each
  // time and gives the watch up for a while).
  bool Completa() const { return completa_; }

 private:
  friend class Caminhada;
  friend Resultado<std::string> ImpressaoProjeto(const std::string&, Vigia*, int);
  explicit Vigia(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool completa_ = false;  // the last walk watched every folder it read
  dev_t dev_ = 0;          // the root folder that walk watched
  ino_t ino_ = 0;
};

}  // namespace zelva::busca
