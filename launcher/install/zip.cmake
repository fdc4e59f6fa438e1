# Targets of the zip component.
