#!/usr/bin/env python3
"""Checks every #include of the tree against the layers of ARCHITECTURE.md.

    scripts/check_layers.py [ROOT [COMPILE_COMMANDS]]   the tree at ROOT (default: this script's tree)
    scripts/check_layers.py --self-test                 plants bad includes in scratch trees, expects each found

A file belongs to the row of ARCHITECTURE.md's layer table whose folder (or file) is the longest that
holds it. It may include headers of its own row and of rows of a lower rank. In a row that includes by
"path", a quoted header is "inkpanel/NAME.h" (an installed header), its path from the top of the tree,
or a name of the driver's folder Inc/. With a build's compile_commands.json, no compile line of it puts a
folder of sources of such a row on the include path (-I). Exits 1 with one line a finding, 0 when clean.
"""
import os
import re
import subprocess
import sys
import tempfile

SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp)$')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Where the rows that include by name find a bare name, after the including file's own folder.
NAME_FOLDERS = ('Inc', 'STM32/Inc', 'platform/stm32f1/include')


def read_table(text, heading):
    """The rows of the first table under `## heading`, as lists of cell texts."""
    rows, inside = [], False
    for line in text.splitlines():
        if line.startswith('## '):
            if inside:
                break
            inside = line[3:].strip() == heading
            continue
        if inside and line.startswith('|'):
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if cells and not set(cells[0]) <= set('-') and cells[0] not in ('rank', 'from'):
                rows.append(cells)
    return rows


def code_names(cell):
    return [n.strip().strip('`').rstrip('/') for n in cell.split(',') if n.strip()]


class Layers:
    def __init__(self, text):
        self.rows = []  # (rank, name, [folders], by_name)
        for cells in read_table(text, 'Layers'):
            if len(cells) != 4 or not cells[0].isdigit() or cells[3] not in ('path', 'name'):
                raise ValueError('ARCHITECTURE.md: a layer row is | rank | layer | folders | path or name |: %r'
                                 % cells)
            self.rows.append((int(cells[0]), cells[1], code_names(cells[2]), cells[3] == 'name'))
        if not self.rows:
            raise ValueError('ARCHITECTURE.md: no table under "## Layers"')
        self.exceptions = []  # ([folders], header name)
        for cells in read_table(text, 'Exceptions'):
            self.exceptions.append((code_names(cells[0]), cells[1].strip('`')))

    def row_of(self, path):
        """The row of the longest folder holding path; a folder "*/NAME" (any folder so named) first."""
        best, best_len = None, -1
        for i, (_, _, folders, _) in enumerate(self.rows):
            for f in folders:
                if f.startswith('*/'):
                    if ('/' + f[2:] + '/') in ('/' + os.path.dirname(path) + '/'):
                        return i
                elif (path == f or path.startswith(f + '/')) and len(f) > best_len:
                    best, best_len = i, len(f)
        return best

    def excepted(self, path, header):
        return any(os.path.basename(header) == h and any(path.startswith(f + '/') for f in folders)
                   for folders, h in self.exceptions)


def tracked_sources(root):
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '-co', '--exclude-standard'], check=True,
                             capture_output=True, text=True).stdout.split('\n')
        files = [f for f in out if f and os.path.isfile(os.path.join(root, f))]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for d, subdirs, names in os.walk(root):
            subdirs[:] = [s for s in subdirs if not s.startswith('.') and s not in ('build', 'third_party')]
            files += [os.path.relpath(os.path.join(d, n), root) for n in names]
    return sorted(f for f in files if SOURCE.search(f))


def check(root):
    with open(os.path.join(root, 'ARCHITECTURE.md'), encoding='utf-8') as f:
        layers = Layers(f.read())
    sources = tracked_sources(root)
    known = set(sources)
    public = {}  # "inkpanel/NAME.h" -> its file
    for s in sources:
        m = re.match(r'(?:.*/)?include/(inkpanel/.+)$', s)
        if m:
            public.setdefault(m.group(1), s)
    findings = []
    for path in sources:
        row = layers.row_of(path)
        if row is None:
            findings.append('%s: in no layer of ARCHITECTURE.md (add its folder to a row)' % path)
            continue
        rank, name, _, by_name = layers.rows[row]
        here = os.path.dirname(path)
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            lines = f.read().split('\n')
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted, header = m.group(1) == '"', m.group(2)
            where = '%s:%d' % (path, number)
            target = None
            if header in public:
                target = public[header]
            elif header in known:
                target = header
            elif not quoted:
                continue  # a system or outside library's header
            elif by_name:
                for d in (here,) + NAME_FOLDERS:
                    candidate = os.path.normpath(os.path.join(d, header))
                    if candidate in known:
                        target = candidate
                        break
                if target is None:
                    continue  # the build's own (a pins header, the vendor's HAL configuration)
            elif '/' not in header and os.path.join('Inc', header) in known:
                target = os.path.join('Inc', header)
            else:
                local = os.path.normpath(os.path.join(here, header))
                if local in known:
                    findings.append('%s: "%s" by a bare name: include it by its path, "%s"' % (where, header, local))
                else:
                    findings.append('%s: "%s" is no header of the tree by that path (an include folder '
                                    'of its own?): include it by its path from the top' % (where, header))
                continue
            to_row = layers.row_of(target)
            if to_row is None or to_row == row:
                continue
            to_rank, to_name = layers.rows[to_row][0], layers.rows[to_row][1]
            if to_rank < rank or layers.excepted(path, header):
                continue
            way = 'up' if to_rank > rank else 'sideways'
            findings.append('%s: goes %s a layer: %s (%d, %s) includes "%s" of %s (%d)'
                            % (where, way, path, rank, name, header, to_name, to_rank))
    return findings


def check_include_paths(root, commands_file):
    """The -I folders of a build's compile lines that hold sources of a row that includes by path."""
    import json
    import shlex
    with open(os.path.join(root, 'ARCHITECTURE.md'), encoding='utf-8') as f:
        layers = Layers(f.read())
    with open(commands_file, encoding='utf-8') as f:
        commands = json.load(f)
    real_root = os.path.realpath(root)
    sources = set(tracked_sources(root))
    seen, findings = set(), []
    for c in commands:
        words = c['arguments'] if 'arguments' in c else shlex.split(c['command'])
        for i, w in enumerate(words):
            if w in ('-I', '-iquote') and i + 1 < len(words):
                d = words[i + 1]
            elif w.startswith('-I') and len(w) > 2:
                d = w[2:]
            else:
                continue
            d = os.path.realpath(os.path.join(c.get('directory', '.'), d))
            if d in seen or not d.startswith(real_root + os.sep):
                continue
            seen.add(d)
            folder = os.path.relpath(d, real_root)
            held = [s for s in sources if os.path.dirname(s) == folder and not s.endswith(('.h', '.hpp'))]
            row = layers.row_of(folder + '/x')
            if held and (row is None or not layers.rows[row][3]):
                findings.append('%s: a folder of sources on the include path (-I%s, compiling %s): include its '
                                'headers by their path' % (folder, d, c['file']))
    return findings


def self_test():
    """Each planted include is found; the tree without it is clean."""
    table = '\n'.join([
        '## Layers', '', '| rank | layer | folders | includes as |', '|---|---|---|---|',
        '| 0 | utilities | `util/` | path |', '| 1 | driver | `Inc/` | name |',
        '| 2 | model | `sim/panel/` | path |', '| 2 | canvas | `canvas/` | path |',
        '| 4 | command | `apps/` | path |', '| 5 | tests | `*/tests/` | path |', '', '## Exceptions', '', '| from | header | why |',
        '|---|---|---|', '| `Inc/` | `EPD_pins.h` | pins |', ''])
    clean = {
        'util/own_file.h': '#pragma once\n#include <string>\n',
        'Inc/EPD_drive.h': '#include "EPD_pins.h"\n',
        'sim/panel/state.h': '#include "util/own_file.h"\n#include "EPD_drive.h"\n',
        'canvas/include/inkpanel/canvas.h': '#include "util/own_file.h"\n',
        'apps/main.cpp': '#include "inkpanel/canvas.h"\n#include "sim/panel/state.h"\n',
        'apps/tests/t.h': '#include "sim/panel/state.h"\n',
    }
    plants = [
        ('util/own_file.h', '#include "sim/panel/state.h"', 'goes up a layer'),
        ('sim/panel/state.h', '#include "inkpanel/canvas.h"', 'goes sideways a layer'),
        ('apps/main.cpp', '#include "state.h"', 'is no header of the tree by that path'),
        ('sim/panel/state.h', '#include "state2.h"', 'by a bare name'),
        ('Inc/EPD_drive.h', '#include "sim/panel/state.h"', 'goes up a layer'),
        ('other/x.cpp', '#include <string>', 'in no layer'),
        ('util/own_file.h', '#include "apps/tests/t.h"', 'of tests (5)'),
        ('apps/tests/t.h', '#include "apps/main.cpp"', 'NONE'),
    ]
    failures = []
    with tempfile.TemporaryDirectory(prefix='check_layers.') as scratch:
        def build(extra):
            tree = os.path.join(scratch, 't%d' % len(os.listdir(scratch)))
            files = dict(clean)
            files['sim/panel/state2.h'] = '#pragma once\n'
            files['ARCHITECTURE.md'] = table
            for path, line in extra:
                files[path] = files.get(path, '') + line + '\n'
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
                with open(os.path.join(tree, path), 'w', encoding='utf-8') as f:
                    f.write(text)
            return tree
        found = check(build([]))
        if found:
            failures.append('the clean tree has findings: %s' % found)
        for path, line, words in plants:
            found = check(build([(path, line)]))
            if words == 'NONE':
                if found:
                    failures.append('%s in %s: expected no finding, got %s' % (line, path, found))
                continue
            if len(found) != 1 or words not in found[0] or not found[0].startswith(path):
                failures.append('%s planted in %s: expected one finding with "%s", got %s'
                                % (line, path, words, found))
            else:
                print('found: %s' % found[0])
        # A build that puts a folder of sources on the include path.
        import json
        tree = build([('sim/panel/state.cpp', '#include "sim/panel/state.h"')])
        commands = os.path.join(tree, 'compile_commands.json')
        for folder, expected in (('sim/panel', 1), ('Inc', 0), ('', 0)):
            with open(commands, 'w', encoding='utf-8') as f:
                json.dump([{'directory': tree, 'file': 'apps/main.cpp',
                            'command': 'c++ -I%s -c apps/main.cpp' % os.path.join(tree, folder)}], f)
            found = check_include_paths(tree, commands)
            if len(found) != expected or (found and not found[0].startswith('sim/panel: a folder of sources')):
                failures.append('-I%s: expected %d finding(s), got %s' % (folder or '.', expected, found))
            elif found:
                print('found: %s' % found[0])
    for f in failures:
        print('check_layers self-test: ' + f, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    findings = check(os.path.abspath(root))
    if len(argv) > 2:
        findings += check_include_paths(os.path.abspath(root), argv[2])
    for f in findings:
        print(f, file=sys.stderr)
    if findings:
        print('check_layers: %d include(s) against ARCHITECTURE.md' % len(findings), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
