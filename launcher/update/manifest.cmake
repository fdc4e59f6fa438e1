# Targets of the manifest component.
