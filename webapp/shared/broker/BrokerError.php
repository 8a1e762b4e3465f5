<?php

declare(strict_types=1);

namespace Quorix\Web\Broker;

/**
 * A request that produced no envelope. A refusal carries the broker's key
 * and message, so a page can tell an expired session from a bad request.
 */
final class BrokerError extends \RuntimeException
{
    public function __construct(
        public readonly BrokerFailure $failure,
        string $message,
        public readonly ?ErrorInfo $refusal = null,
    ) {
        parent::__construct($message);
    }

    public function isRefusal(string $key): bool
    {
        return $this->refusal !== null && $this->refusal->key === $key;
    }
}
