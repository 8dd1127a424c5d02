#pragma once
// Changing files that belong to other programs (the agents' configuration): a
// timestamped backup before every change and a whole-file replacement through a
// rename, so that an agent reading the file sees the old or the new text, never half.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "plataforma/erro.h"

namespace zelva::instalador {

// The home folder from HOME; "obter home: $HOME is not defined" when it is empty.
Resultado<std::string> obterHome();

// Replaces the file at `caminho` with `dados`: the folder is created (0755, with its
// parents) and the bytes go through a unique temporary file that is fsync'ed and
// renamed into place (removed on failure). The new file never gets a looser mode than
// the one it had: its mode is `modo` restricted to the old file's permission bits.
// A path that is a symbolic link is followed: the link's final target is replaced in
// its own folder and the link stays.
Status gravarAtomico(std::string_view caminho, std::string_view dados, mode_t modo);

// Copies the file to "<caminho>.bak-zelva-YYYYMMDD-HHMMSS" (local time), mode 0600,
// and returns the backup's path; "" when the file does not exist. A backup never
// replaces another: a taken name gets the millisecond (".mmm"), then a counter
// (".mmm.N").
Resultado<std::string> criarBackupZelva(std::string_view caminho);

// The whole file, or nullopt when it does not exist; other read failures are errors.
Resultado<std::optional<std::string>> lerSeExistir(std::string_view caminho);

}  // namespace zelva::instalador
