#!/usr/bin/env python3
"""Finds cycles between folders in the includes and the calls of the source tree.

Every `#include "PATH"` of a C++, C or assembly source is an edge from the folder of the file
to the folder of the file it names (PATH is taken from the top of the tree, as the builds take
it, or else from the including file's folder; a PATH that names no file of the tree, such as
the generated tolvek_version.h, is no edge). Folders are compared at two levels: the top-level
folder (run, platform, testbed, ...) and the full folder (platform/host, testbed/pc, ...). A
cycle at either level is printed, its folders and the includes between them, and makes the
exit status 1.

A call is an edge too, where the includes cannot show it: a function declared in a header of
one folder and defined (in a .cpp that includes that header) in another folder is an edge from
a file of the declaring folder (or a folder inside it) that calls it to the defining one, unless
the calling folder defines it too (another implementation, linked into another program). Such a
call with the defining folder including the declaring one is a cycle (a folder calling the
layer above through a declaration of its own); a definition in the declaring folder or a folder
inside it is the folder's own (the OS halves of an interface). There is no exemption: a layer
reaches the one above only through a table of function pointers the layer above hands it (the
link's reports, the host platform's services, the break handlers). Calls are read in C and C++
sources; the DOS start-up code (assembly) enters the program by its link name, as a C runtime
enters main.

usage: tools/folder_cycles.py [--allow FILE:INCLUDED]... [ROOT]
"""
import argparse
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".cpp", ".h", ".c", ".S"}
SKIPPED_TOP = {"build", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
CALL_SUFFIXES = {".cpp", ".h", ".c"}
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.DOTALL)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
NOT_TYPES = {"return", "else", "throw", "delete", "new", "case", "goto", "co_return"}
# At namespace scope (the line's start: namespaces are not indented, class members are), a
# declaration ends in ");" and a definition opens its body; a definition qualified by a class
# (Capitalised) is a member's, no function of a header.
DECLARATION = re.compile(
    r"^(?:\[\[\w+\]\][ \t]*)?((?:[\w:]+(?:<[^;(){}]*>)?[ \t\*&]+)+)(\w+)\s*\([^;{}]*\)"
    r"\s*(?:const\s*)?;", re.MULTILINE)
# (an alias of another function is a definition too).
DEFINITION = re.compile(
    r"^(?:\[\[\w+\]\]\s*)?(?:[\w:<>]+[ \t\*&]+)+(?:[a-z_]\w*::)*(\w+)\s*\([^;{}]*\)\s*"
    r"(?:const\s*)?(?:\{|__attribute__\s*\(\(alias)",
    re.MULTILINE)


def include_edges(root):
    """(from file, to file) for every include of a file of the tree, paths relative to root."""
    edges = []
    root = root.resolve()
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if relative.parts[0] in SKIPPED_TOP or path.suffix not in SOURCE_SUFFIXES:
            continue
        if not path.is_file():
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for name in INCLUDE.findall(text):
            for target in ((root / name).resolve(), (path.parent / name).resolve()):
                if target.is_file() and target.is_relative_to(root):
                    edges.append((relative, target.relative_to(root)))
                    break
    return edges


def blank(match):
    return re.sub(r"[^\n]", " ", match.group(0))


def code(text):
    """The text with its comments and string literals blanked out (every position kept)."""
    return STRING.sub(blank, COMMENT.sub(blank, text))


NAMESPACE_OPEN = re.compile(r"^namespace\s*([\w:]*)\s*\{", re.MULTILINE)
NAMESPACE_CLOSE = re.compile(r"^\}\s*// namespace", re.MULTILINE)


def namespaces(text):
    """A function from a position in `text` to the namespace open there ("host::sys"; None
    inside an anonymous one), from the openings and the commented closings at the line's
    start."""
    marks = sorted([(m.start(), m.group(1)) for m in NAMESPACE_OPEN.finditer(text)] +
                   [(m.start(), None) for m in NAMESPACE_CLOSE.finditer(text)],
                   key=lambda mark: mark[0])

    def at(position):
        stack = []
        for start, name in marks:
            if start >= position:
                break
            if name is None:
                if stack:
                    stack.pop()
            else:
                stack.append(name)
        if "" in stack:
            return None
        return "::".join(stack)
    return at


def qualified(scope, name):
    return f"{scope}::{name}" if scope else name


def call_edges(root, edges):
    """(from file, to file) for every call of a function declared in a header of one folder and
    defined in another: from the calling file of the declaring folder to the defining file."""
    root = root.resolve()
    texts, raws = {}, {}
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if relative.parts[0] in SKIPPED_TOP or path.suffix not in CALL_SUFFIXES:
            continue
        if path.is_file():
            raws[relative] = path.read_text(encoding="utf-8", errors="replace")
            texts[relative] = code(raws[relative])
    direct = {}
    for source, target in edges:
        direct.setdefault(source, set()).add(target)
    includes = {}  # file: every file it includes, through others too

    def reached(path):
        if path not in includes:
            includes[path] = set()
            for target in direct.get(path, ()):
                includes[path] |= {target} | reached(target)
        return includes[path]
    for path in list(direct):
        reached(path)
    declared = {}  # header: the qualified names it declares
    for path, text in texts.items():
        if path.suffix == ".h":
            scope = namespaces(raws[path])
            declared[path] = {
                qualified(scope(m.start()), m.group(2)) for m in DECLARATION.finditer(text)
                if m.group(1).split()[0] not in NOT_TYPES and scope(m.start()) is not None}
    defined = {}  # source file: the qualified names it defines
    for path, text in texts.items():
        if path.suffix != ".h":
            scope = namespaces(raws[path])
            defined[path] = {qualified(scope(m.start()), m.group(1))
                             for m in DEFINITION.finditer(text) if scope(m.start()) is not None}
    found = []
    for header, names in declared.items():
        for definer, text in texts.items():
            # An interface's implementation in the declaring folder or one inside it (the OS
            # halves of platform/host/host_system.h) is that folder's own.
            if definer.suffix == ".h" or definer.parent.is_relative_to(header.parent):
                continue
            if header not in includes.get(definer, set()):
                continue
            for full in sorted(names & defined[definer]):
                name = full.rsplit("::", 1)[-1]
                call = re.compile(r"(?<![\w.>])" + re.escape(name) + r"\s*\(")
                for caller, caller_text in texts.items():
                    if (not caller.parent.is_relative_to(header.parent)
                            or header not in includes.get(caller, ())):
                        continue
                    # A folder with a definition of its own (another implementation of the
                    # interface, linked into another program) calls that one.
                    if any(full in defined.get(other, ()) for other in texts
                           if other.parent == caller.parent):
                        continue
                    if call.search(caller_text):
                        found.append((caller, definer, name))
    return found


def folder(path, level):
    """The folder of a file at a level: its top-level folder, or its full folder (None at the
    top of the tree, which belongs to no folder)."""
    parts = path.parent.parts
    if not parts:
        return None
    return parts[0] if level == "top" else "/".join(parts)


def cycles(edges, level):
    """Each group of folders that reach one another (more than one folder), as its folders and,
    for every step from one of them to another, the includes that make it."""
    graph = {}
    for source, target in edges:
        a, b = folder(source, level), folder(target, level)
        if a is None or b is None or a == b:
            continue
        graph.setdefault(a, {}).setdefault(b, []).append((source, target))
        graph.setdefault(b, {})
    found = []
    for group in strongly_connected(graph):
        if len(group) > 1:
            steps = [(a, b, graph[a][b]) for a in sorted(group) for b in sorted(graph[a])
                     if b in group]
            found.append((sorted(group), steps))
    return found


def strongly_connected(graph):
    """Tarjan's algorithm, without recursion."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = len(index)
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.add(member)
                    if member == node:
                        break
                groups.append(group)
    return groups


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root", nargs="?", default=pathlib.Path(__file__).resolve().parents[1],
                        type=pathlib.Path, help="the top of the tree (default: this repository)")
    parser.add_argument("--allow", action="append", default=[], metavar="FILE:INCLUDED",
                        help="one include that is known and left for now; it must still exist")
    args = parser.parse_args(argv[1:])
    edges = include_edges(args.root)
    if not edges:
        print(f"folder_cycles: no includes found under {args.root}", file=sys.stderr)
        return 2
    calls = call_edges(args.root, edges)
    status = 0
    for allowed in args.allow:
        source, _, target = allowed.partition(":")
        edge = (pathlib.Path(source), pathlib.Path(target))
        if edge not in edges:
            print(f"folder_cycles: --allow {allowed}: there is no such include any more;"
                  " drop the allowance")
            status = 1
        edges = [e for e in edges if e != edge]
    named = {(source, target): f"calls {name}() of" for source, target, name in calls}
    edges = edges + [(source, target) for source, target, _ in calls]
    for level in ("top", "full"):
        for group, steps in cycles(edges, level):
            status = 1
            print(f"folder cycle among {level}-level folders: {', '.join(group)}")
            for a, b, includes in steps:
                source, target = includes[0]
                more = f" (and {len(includes) - 1} more)" if len(includes) > 1 else ""
                verb = named.get((source, target), "includes")
                print(f"  {a} -> {b}: {source} {verb} {target}{more}")
    if status == 0:
        print(f"folder_cycles: no cycle among the folders of {len(edges) - len(calls)} includes"
              f" and {len(calls)} calls across folders")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
