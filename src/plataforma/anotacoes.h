#pragma once
// Which lock guards what, written where a compiler can check it. Under clang these are
// its thread-safety attributes (checked with -Wthread-safety, scripts/travas.py); other
// compilers see nothing, so the annotations cost no build anywhere. The locks they name
// are zelva::Mutex and zelva::MutexCompartilhado (mutex.h): the standard ones carry no
// capability, and clang refuses to check a rule about them.
//
//   Mutex mu_;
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

// A function that returns the given lock (so callers may name the lock through it).
#define RETORNA_TRAVA(mu) ZELVA_ANOTACAO_(lock_returned(mu))
// Turns the analysis off for one function: for the few whose locking it cannot follow
// (say why beside each use).
#define SEM_ANALISE_DE_TRAVAS ZELVA_ANOTACAO_(no_thread_safety_analysis)

// The vocabulary of the lock types themselves (mutex.h): a type that is a lock, a type
// whose objects hold one for their scope, and the functions that take, release or
// assert it.
#define CAPACIDADE(nome) ZELVA_ANOTACAO_(capability(nome))
#define ESCOPO_DE_TRAVA ZELVA_ANOTACAO_(scoped_lockable)
#define ADQUIRE(...) ZELVA_ANOTACAO_(acquire_capability(__VA_ARGS__))
#define ADQUIRE_COMPARTILHADO(...) ZELVA_ANOTACAO_(acquire_shared_capability(__VA_ARGS__))
#define LIBERA(...) ZELVA_ANOTACAO_(release_capability(__VA_ARGS__))
#define LIBERA_COMPARTILHADO(...) ZELVA_ANOTACAO_(release_shared_capability(__VA_ARGS__))
#define LIBERA_QUALQUER(...) ZELVA_ANOTACAO_(release_generic_capability(__VA_ARGS__))
#define TENTA_ADQUIRIR(...) ZELVA_ANOTACAO_(try_acquire_capability(__VA_ARGS__))
#define AFIRMA_TRAVADO(...) ZELVA_ANOTACAO_(assert_capability(__VA_ARGS__))
