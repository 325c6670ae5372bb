"""Calls that the wheel's annotations must let mypy --strict refuse."""
import korvella

size: str = korvella.compare_files("a", "b").size
korvella.Comparison().feed("text", "text")
korvella.scan("a", "b", sort="bogus")
korvella.scan("a", ["b"], top=2.5)
