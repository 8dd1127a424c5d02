#pragma once
// Which lock guards what, written where a compiler can check it. Under clang these are
// its thread-safety attributes (checked with -Wthread-safety); other compilers see
// nothing, so the annotations cost no build anywhere.
//
//   std::mutex mu_;
//   std::vector<X> fila_ GUARDADO_POR(mu_);   // read or written only with mu_ held
//   void drenarBloqueado() EXIGE(mu_);        // called with mu_ held
//   void Publicar() EXCLUI(mu_);              // takes mu_ itself: never call it holding mu_

#if defined(__clang__) && !defined(SWIG)
#define ZELVA_ANOTACAO_(x) __attribute__((x))
#else
#define ZELVA_ANOTACAO_(x)
#endif

// A member read or written only with `mu` held.
#define GUARDADO_POR(mu) ZELVA_ANOTACAO_(guarded_by(mu))
// A pointer member whose pointee is read or written only with `mu` held.
#define APONTADO_GUARDADO_POR(mu) ZELVA_ANOTACAO_(pt_guarded_by(mu))
// A function called with the locks held (exclusively; shared for EXIGE_COMPARTILHADO).
#define EXIGE(...) ZELVA_ANOTACAO_(requires_capability(__VA_ARGS__))
#define EXIGE_COMPARTILHADO(...) ZELVA_ANOTACAO_(requires_shared_capability(__VA_ARGS__))
// A function that takes the locks itself: the caller must not hold them.
#define EXCLUI(...) ZELVA_ANOTACAO_(locks_excluded(__VA_ARGS__))
// Lock order: this lock is taken before (after) the ones named.
#define ADQUIRIDO_ANTES(...) ZELVA_ANOTACAO_(acquired_before(__VA_ARGS__))
#define ADQUIRIDO_DEPOIS(...) ZELVA_ANOTACAO_(acquired_after(__VA_ARGS__))
