"""The end of a release test: its failures one a line, then its verdict as the exit status."""


def verdict(failures, passed):
    for failure in failures:
        print("- " + failure)
    print("FAILED" if failures else "passed: " + passed)
    return 1 if failures else 0
