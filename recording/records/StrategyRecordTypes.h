#pragma once

// Registers the strategy records with Qt's meta-type system under their own names
// ("StrategyInfo", "StrategyPlan", "StrategyChannel", "QList<StrategyChannel>"), so
// they travel in QVariants and queued signals. Idempotent.
void registerStrategyRecordTypes();
