# make run   set up, build and run the main job
# make test  set up, build (with AddressSanitizer and UBSan) and run every test
JOBS ?= $(shell nproc)
REL  := build/rel
TST  := build/test

.PHONY: setup setup-testes build run install test test-build bench clean

setup:
	./scripts/setup

# The tests also need the pinned real agents of tests/agentes.
setup-testes:
	./scripts/setup --testes

$(REL)/build.ninja:
	cmake -S . -B $(REL) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVA_TESTS=OFF

build: setup $(REL)/build.ninja
	cmake --build $(REL) -j $(JOBS)

run: build
	./scripts/run-main $(REL)/src/app/zelvanor2

# The release executable where the agents' hooks run it: `zelvanor2 instalar` writes
# /usr/local/bin/zelvanor2 into them unless told another path (DESTDIR stages it elsewhere).
# Stripped: the build tree keeps the debug information; every hook start maps this file.
install: build
	install -s -D -m 0755 $(REL)/src/app/zelvanor2 $(DESTDIR)/usr/local/bin/zelvanor2

$(TST)/build.ninja:
	cmake -S . -B $(TST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVA_SANITIZE=ON -DZELVA_TESTS=ON

test-build: setup-testes $(TST)/build.ninja
	cmake --build $(TST) -j $(JOBS)

test: test-build
	cd $(TST) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVA_TESTS=OFF -DZELVA_BENCH=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build
