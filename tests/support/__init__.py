"""Shared test helpers: reference implementations, array builders and the
native driver builder."""
