#!/usr/bin/env python3
"""Finds cycles between folders in the includes of the source tree.

Every `#include "PATH"` of a C++, C or assembly source is an edge from the folder of the file
to the folder of the file it names (PATH is taken from the top of the tree, as the builds take
it, or else from the including file's folder; a PATH that names no file of the tree, such as
the generated tolvek_version.h, is no edge). Folders are compared at two levels: the top-level
folder (run, platform, testbed, ...) and the full folder (platform/host, testbed/pc, ...). A
cycle at either level is printed, its folders and the includes between them, and makes the
exit status 1.

usage: tools/folder_cycles.py [--allow FILE:INCLUDED]... [ROOT]
"""
import argparse
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".cpp", ".h", ".c", ".S"}
SKIPPED_TOP = {"build", ".git"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Interfaces that a platform folder implements for the layers above it, as platform/dos
# implements platform/platform.h: the host builds' serial link (platform/host/host_link.cpp)
# implements serial/serial.h, which run/ and protocol/ call. Such an include, from a file of
# that very folder, is the implementation meeting its interface, no dependency on the layer
# above; any other include of serial/, run/ or protocol/ from platform/ still counts.
IMPLEMENTS = {(pathlib.Path("platform/host"), pathlib.Path("serial/serial.h"))}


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
                    edge = (relative, target.relative_to(root))
                    if (edge[0].parent, edge[1]) not in IMPLEMENTS:
                        edges.append(edge)
                    break
    return edges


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
    status = 0
    for allowed in args.allow:
        source, _, target = allowed.partition(":")
        edge = (pathlib.Path(source), pathlib.Path(target))
        if edge not in edges:
            print(f"folder_cycles: --allow {allowed}: there is no such include any more;"
                  " drop the allowance")
            status = 1
        edges = [e for e in edges if e != edge]
    for level in ("top", "full"):
        for group, steps in cycles(edges, level):
            status = 1
            print(f"folder cycle among {level}-level folders: {', '.join(group)}")
            for a, b, includes in steps:
                source, target = includes[0]
                more = f" (and {len(includes) - 1} more)" if len(includes) > 1 else ""
                print(f"  {a} -> {b}: {source} includes {target}{more}")
    if status == 0:
        print(f"folder_cycles: no cycle among the folders of {len(edges)} includes")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
