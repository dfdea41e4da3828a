#!/usr/bin/env python3
"""check-json-lines.py SCHEMA FOLDER

Checks every line of every *.jsonl file in FOLDER (the JSON lines the terminal
tests kept) against the JSON Schema SCHEMA (draft 2020-12), and that the lines
checked hold every stage of the schema and its other kinds of object at least
once, so that no part of it goes unchecked. Exit 0 when all is well, 1 when not,
77 (skipped) without python3-jsonschema.
"""
import json
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    print("SKIP: python3-jsonschema is not installed (scripts/kv73 setup installs it)")
    sys.exit(77)


def kinds(schema):
    """The stages the schema knows, and its objects that are no event."""
    defs = schema["$defs"]
    stages = [defs[ref["$ref"].rsplit("/", 1)[1]]["properties"]["stage"]["const"]
              for ref in defs["event"]["oneOf"]]
    return set(stages) | {"listing", "version", "package"}


def kind(line):
    if "stage" in line:
        return line["stage"]
    if "package_version" in line:
        return "package"
    return "version" if "version" in line else "listing"


def main():
    schema_path, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    files = sorted(folder.glob("*.jsonl")) if folder.is_dir() else []
    if not files:
        print(f"FAIL: no JSON lines in {folder}: the tests that keep them did not run")
        return 1
    invalid = 0
    lines = 0
    seen = set()
    for path in files:
        for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            lines += 1
            try:
                line = json.loads(text)
            except ValueError as error:
                print(f"{path.name}:{number}: not JSON ({error})\n  {text}")
                invalid += 1
                continue
            errors = list(validator.iter_errors(line))
            if errors:
                # The stage's own schema says best what is wrong with an event.
                if isinstance(line, dict) and "stage" in line and line["stage"] in schema["$defs"]:
                    own = dict(schema["$defs"][line["stage"]], **{"$defs": schema["$defs"]})
                    errors = list(jsonschema.Draft202012Validator(own).iter_errors(line)) or errors
                print(f"{path.name}:{number}: {jsonschema.exceptions.best_match(errors).message}\n  {text}")
                invalid += 1
            elif isinstance(line, dict):
                seen.add(kind(line))
    unchecked = sorted(kinds(schema) - seen)
    print(f"{lines} lines in {len(files)} files, {invalid} invalid")
    if unchecked:
        print("FAIL: no valid line of " + ", ".join(unchecked) + " was checked")
    return 1 if invalid or unchecked else 0


if __name__ == "__main__":
    sys.exit(main())
