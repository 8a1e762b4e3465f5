<?php

declare(strict_types=1);

namespace Quorix\Web\Broker;

/** The error record of an envelope or a refusal. */
final class ErrorInfo
{
    public function __construct(
        public readonly string $code,
        public readonly string $key,
        public readonly string $msg,
    ) {
    }

    /** @param array<mixed> $errors */
    public static function fromArray(array $errors): ?self
    {
        foreach (['code', 'key', 'msg'] as $field) {
            if (!is_string($errors[$field] ?? null)) {
                return null;
            }
        }
        return new self($errors['code'], $errors['key'], $errors['msg']);
    }
}
