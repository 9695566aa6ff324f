#!/usr/bin/env python3
"""What clang-tidy need not check again (cmake/RunClangTidy.cmake).

A file that clang-tidy passed is passed again while nothing it reads has
changed: its key is a hash of clang-tidy's version, .clang-tidy, the file's
compile command (with the clone's path taken out, so clones share keys) and
the bytes of the file and of every header it includes, as the host build's
compiler listed them (ninja's deps of its object). A file whose object has no
up-to-date deps is always checked. The keys of passed files are empty files
in the cache folder, kept outside the clone.

  clang_tidy_cache.py db BUILD DIR
      writes DIR/compile_commands.json: BUILD's, and for each file that a unity
      source includes (CMake's Unity/unity_N.cxx, or a NAME_unity_N.cpp of the
      tree's own), that source's command with the file in its place
  clang_tidy_cache.py todo ROOT BUILD DB_DIR CACHE PENDING CLANG_TIDY FILE...
      prints the files to check, one a line; writes their keys to PENDING
  clang_tidy_cache.py passed CACHE PENDING
      records the keys in PENDING as passed
"""
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys


def file_hash(path, memo):
    if path not in memo:
        try:
            with open(path, "rb") as f:
                memo[path] = hashlib.sha256(f.read()).hexdigest()
        except OSError:
            memo[path] = None
    return memo[path]


def output_of(command):
    """The object a compile command writes (-o; CMake 3.25 gives no "output")."""
    if "output" in command:
        return command["output"]
    words = shlex.split(command["command"])
    return words[words.index("-o") + 1] if "-o" in words[:-1] else None


def ninja_deps(build, outputs):
    """The headers of each object, from ninja's log; objects without valid deps are left out."""
    run = subprocess.run(["ninja", "-C", build, "-t", "deps"] + outputs, capture_output=True, text=True)
    deps, current = {}, None
    for line in run.stdout.splitlines():
        if not line.startswith(" ") and ": #deps" in line:
            name, _, rest = line.partition(": #deps")
            current = name if "(VALID)" in rest else None
            if current is not None:
                deps[current] = []
        elif line.strip() and current is not None:
            deps[current].append(line.strip())
    return deps


def db(build, out_dir):
    """The build's compile commands, with the files of CMake's unity sources as files of their own."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    expanded = list(entries)
    for c in entries:
        if not re.search(r"(/Unity/unity_[^/]*\.(cxx|c)|_unity_[0-9]+\.cpp)$", c["file"]):
            continue
        with open(c["file"]) as f:
            included = re.findall(r'^#include "([^"]+)"', f.read(), re.M)
        for path in included:
            path = os.path.normpath(os.path.join(os.path.dirname(c["file"]), path))
            expanded.append(dict(c, file=path, command=c["command"].replace(c["file"], path)))
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "compile_commands.json"), "w") as f:
        json.dump(expanded, f, indent=2)


def todo(root, build, db_dir, cache, pending, clang_tidy, files):
    root = os.path.realpath(root)
    version = subprocess.run([clang_tidy, "--version"], capture_output=True, text=True).stdout
    memo = {}
    config = file_hash(os.path.join(root, ".clang-tidy"), memo) or ""
    with open(os.path.join(db_dir, "compile_commands.json")) as f:
        commands = {os.path.realpath(c["file"]): c for c in json.load(f)}
    outputs = {f: output_of(commands[f]) for f in files if f in commands}
    deps = ninja_deps(build, [o for o in outputs.values() if o])
    keys = {}
    for f in files:
        c = commands.get(f)
        headers = deps.get(outputs.get(f))
        if headers is None:
            continue
        h = hashlib.sha256()
        h.update(version.encode())
        h.update(config.encode())
        h.update(c["command"].replace(root, ".").encode())
        h.update(f.replace(root, ".").encode())
        for path in [f] + headers:
            path = os.path.normpath(os.path.join(c["directory"], path))
            digest = file_hash(path, memo)
            if digest is None:
                break
            h.update(path.replace(root, ".").encode() + b" " + digest.encode())
        else:
            keys[f] = h.hexdigest()
    with open(pending, "w") as out:
        for f in files:
            key = keys.get(f)
            if key and os.path.exists(os.path.join(cache, key)):
                continue
            print(f)
            if key:
                out.write(key + "\n")


def passed(cache, pending):
    os.makedirs(cache, exist_ok=True)
    with open(pending) as f:
        for key in f.read().split():
            open(os.path.join(cache, key), "w").close()


if __name__ == "__main__":
    if sys.argv[1] == "db":
        db(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "todo":
        todo(*sys.argv[2:8], [os.path.realpath(f) for f in sys.argv[8:]])
    elif sys.argv[1] == "passed":
        passed(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
