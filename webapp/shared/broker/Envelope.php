<?php

declare(strict_types=1);

namespace Quorix\Web\Broker;

/** What a command answered: its result items by resource, or its error. */
final class Envelope
{
    /** @param array<string, list<array<string, mixed>>> $results */
    public function __construct(
        public readonly bool $success,
        public readonly array $results,
        public readonly ?ErrorInfo $error,
    ) {
    }

    /** @return list<array<string, mixed>> */
    public function items(string $resource): array
    {
        return $this->results[$resource] ?? [];
    }

    /** @return array<string, mixed>|null */
    public function first(string $resource): ?array
    {
        return $this->items($resource)[0] ?? null;
    }
}
