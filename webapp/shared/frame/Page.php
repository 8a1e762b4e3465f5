<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

/** A handler's answer: a template to render, or a redirect after a POST. */
final class Page
{
    /** @param array<string, mixed> $vars */
    private function __construct(
        public readonly ?string $template,
        public readonly array $vars,
        public readonly int $status,
        public readonly ?string $location,
    ) {
    }

    /** @param array<string, mixed> $vars */
    public static function render(string $template, array $vars = [], int $status = 200): self
    {
        return new self($template, $vars, $status, null);
    }

    public static function redirect(string $location): self
    {
        return new self(null, [], 303, $location);
    }
}
