# Targets of the url component.
