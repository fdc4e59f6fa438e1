# Targets of the http component.
